#include "tests/support/guiclient.h"

#include <stdio.h>
#include <time.h>

#include <stdexcept>

namespace kalvo::test {
namespace {

// ESC, '{', '!'. It opens frames in both directions, but what follows differs: a binary length and
// number in frames read, a code letter and decimal text fields in hints built here.
const std::string kPrefix = "\x1b{!";

// The digits are a minimum width that includes the sign: dec(42, 5) gives "00042" and dec(-5, 3)
// gives "-05". A larger value is not cut, so dec(1000, 3) gives four characters and shifts the
// fields behind it; callers must keep values within their width.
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

// The monotonic clock keeps deadlines steady when the system's time of day is changed.
long long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Reading as unsigned char keeps both digit indexes within 0 to 15 for bytes from 0x80 up.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

namespace {
// The protocol's names of the hints the transcripts name.
const std::pair<int, const char*> kHintNames[] = {
    {1, "STARTUP"}, {2, "CLOSEDOWN"}, {3, "UMSG"}, {4, "MSG"}, {5, "HMSG"}, {6, "EMSG"},
    {7, "FNKEY_DEFINE"}, {8, "FLD_DEFINE"}, {9, "FLD_END"}, {10, "FORMAT"}, {16, "INPUT"},
    {19, "PROMPT"}, {20, "FLUSH"}, {21, "REP_SCREEN"}, {23, "REP_END"}, {25, "REP_SUSPEND"},
    {26, "REP_RESUME"}, {27, "LS_START"}, {28, "LS_END"}, {29, "FUNCT_NAME"}, {30, "MODE_CHANGE"},
    {31, "CLEAR_SCREEN"}, {34, "STATLINE_TEXT"}, {36, "FLD_VISIT"}, {48, "ABOUT_INFO"}, {51, "FLD_DEFINE2"},
    {53, "LIST_SEL_FLD_DEF"}, {55, "RADIOGROUP_DATA"},
    {56, "STREAM_OPEN"}, {57, "STREAM_CLOSE"}, {58, "WRITE_STREAM"}, {59, "READ_STREAM"},
    {61, "STREAM_STATUS"}, {69, "REQUEST_LOGIN_INFO"}, {72, "RESIZE_WIN"}, {83, "STILL_BUSY"},
    {84, "TRACE"}, {85, "TM_CLIENT_END_EXPORT"}, {90, "GENERIC_PROTOCOL"},
};
}  // namespace

// Null for a number the table does not have; the default case of describe then prints the number
// alone.
const char* GuiClient::hintName(int number) {
    for (const auto& [n, name] : kHintNames)
        if (n == number) return name;
    return nullptr;
}

// The match is exact and case-sensitive, and -1 means an unknown name.
int GuiClient::hintNumber(const std::string& name) {
    for (const auto& [n, known] : kHintNames)
        if (name == known) return n;
    return -1;
}

// The backslash itself is doubled, so a literal "\n" in the text stays distinct from an escaped
// line feed.
std::string GuiClient::escape(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
        else out += char(c);
    }
    return out;
}

GuiClient::GuiClient(int port, bool crNullPad) : term_(port), crNullPad_(crNullPad) {}

// The count is the total wanted in buffer_, not the number of new bytes, so a buffer already long
// enough succeeds without reading. More than count may arrive. On a timeout or a close the bytes
// read so far stay in buffer_ for the caller.
bool GuiClient::fill(size_t count, int timeoutMs) {
    const long long end = nowMs() + timeoutMs;
    while (buffer_.size() < count) {
        if (term_.closedByServer()) return false;
        const long long left = end - nowMs();
        if (left <= 0) return false;
        // Slices of at most 50 ms let the loop notice a close well before a long deadline.
        const std::string got = term_.readFor(int(left < 50 ? left : 50));
        for (char c : got) {
            // With padding on, CR NUL NUL X is stored as CR NUL X: the first NUL is data, the
            // second padding. CR X and CR NUL X pass unchanged. Both flags are members because a
            // read may end anywhere inside such a sequence.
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
    const long long end = nowMs() + timeoutMs;
    // Bytes before a frame's prefix are the character screen's output on the same connection.
    for (;;) {
        const size_t at = buffer_.find(kPrefix);
        if (at == 0) break;
        if (at != std::string::npos) {
            takeTerminalOutput(at);
            continue;
        }
        const long long left = end - nowMs();
        if (left <= 0 || !fill(buffer_.size() + 1, int(left))) {
            // What came is terminal output unless it may be the start of a prefix.
            size_t keep = kPrefix.size() - 1;
            while (keep > 0 && (keep > buffer_.size() ||
                                kPrefix.compare(0, keep, buffer_, buffer_.size() - keep, keep) != 0))
                --keep;
            if (buffer_.size() > keep) takeTerminalOutput(buffer_.size() - keep);
            if (!buffer_.empty() && closedByServer()) failure_ = "a cut frame: " + hex(buffer_);
            return std::nullopt;
        }
    }
    const long long left = end - nowMs();
    if (!fill(5, int(left > 0 ? left : 1))) {
        failure_ = "a cut frame: " + hex(buffer_);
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
    if (frame.number == 7) takeFunctionKeys(frame.payload);
    if (frame.number == 61 && answerStreamStatus_) send(raw('T', dec(0, 8) + "00000"));
    return frame;
}

// GH_FNKEY_DEFINE: the entry count, then per entry its key id, the sequence's length and bytes.
void GuiClient::takeFunctionKeys(const std::string& p) {
    functionKeys_.clear();
    size_t at = 1;
    for (int i = 0; i < (p.empty() ? 0 : uint8_t(p[0])) && at + 1 < p.size(); ++i) {
        const int id = uint8_t(p[at]);
        const size_t n = uint8_t(p[at + 1]);
        if (at + 2 + n > p.size()) break;
        functionKeys_[id] = p.substr(at + 2, n);
        at += 2 + n;
    }
}

std::optional<std::string> GuiClient::functionKey(int id) const {
    const auto at = functionKeys_.find(id);
    if (at == functionKeys_.end()) return std::nullopt;
    return at->second;
}

// Each call adds its own transcript line, so one stretch of screen output may be split over
// several lines when a wait times out in the middle; terminalOutput_ joins them unescaped.
void GuiClient::takeTerminalOutput(size_t count) {
    const std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    terminalOutput_ += bytes;
    transcript_.push_back("-- terminal: '" + escape(bytes) + "'");
}

// Frames with other numbers are consumed and not returned; they remain visible only in the
// transcript. One deadline covers them all.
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

// Ends at the first missing frame, be it from a close, the timeout or a broken frame; the result
// alone does not tell which.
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
    // The two tests together write the type from revision 31 on only; revision 0 passes the outer
    // one but gets no type.
    if (info.revision >= 31 || info.revision == 0) {
        if (info.revision != 0) fields += dec(info.type, 2);
    }
    return hint('A', fields);
}

// Below revision 30 the entries are dropped and only the icon byte is sent. Otherwise {"AB",
// "xyz"} becomes "001AB003xyz" behind the icon. Keys have no length of their own, so each needs at
// least two characters; further ones are cut.
std::string GuiClient::settings(const std::vector<std::pair<std::string, std::string>>& entries, char icon,
                                int revision) {
    std::string fields(1, icon);
    if (revision < 30) return hint('I', fields);
    fields += dec(int64_t(entries.size()), 3);
    for (const auto& [key, value] : entries) fields += key.substr(0, 2) + dec(int64_t(value.size()), 3) + value;
    return hint('I', fields);
}

std::string GuiClient::model(const std::string& text) { return hint('Y', dec(int64_t(text.size()), 5) + text); }

// The levels 1, 2, 3 give "03010203": the count, then two digits each.
std::string GuiClient::generic(const std::vector<int>& levels) {
    std::string fields = dec(int64_t(levels.size()), 2);
    for (int level : levels) fields += dec(level, 2);
    return hint('i', fields);
}

// The reply carries the token found in the request, or 0 when there is none. The block is joined
// without hint(), so its bytes are not tested for 0x03.
std::string GuiClient::loginReply(const std::string& request, const LoginTexts& texts) {
    const std::optional<uint32_t> token = loginRequestToken(request);
    const std::string block = encodeLoginReply(texts, token ? *token : 0, 256);
    return kPrefix + "L" + dec(int64_t(block.size()), 5) + block;
}

// "ab" gives "065002ab", or "06600002ab" when wide. The short form's three-digit length holds up
// to 999 bytes.
std::string GuiClient::variant(const std::string& text, bool wide) {
    return wide ? "066" + dec(int64_t(text.size()), 5) + text : "065" + dec(int64_t(text.size()), 3) + text;
}

std::string GuiClient::variantKind(int kind) { return dec(kind, 3); }

// The value and the further values are inserted as they are, so they must already be encoded, for
// instance by variant. Sequence 7 with variant("ok", false) and no further values gives
// "00007065002ok000".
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

// Bit 0 of kind adds the first text, bit 1 the second. Field 12, row 1, kind 3 with "a" and "bc"
// gives "0120000000001300001a00002bc".
std::string GuiClient::fieldText(int field, int row, int kind, const std::string& first,
                                 const std::string& second) {
    std::string fields = dec(field, 3) + dec(row, 10) + dec(kind, 1);
    if (kind & 1) fields += dec(int(first.size()), 5) + first;
    if (kind & 2) fields += dec(int(second.size()), 5) + second;
    return hint('n', fields);
}

// The data takes the same two forms as in variant; with a data kind other than 65 or 66 it is left
// out.
std::string GuiClient::fieldClick(int field, int row, int kind, int dataKind, const std::string& data) {
    std::string fields = dec(field, 3) + dec(row, 10) + dec(kind, 3) + dec(dataKind, 3);
    if (dataKind == 65) fields += dec(int(data.size()), 3) + data;
    if (dataKind == 66) fields += dec(int(data.size()), 5) + data;
    return hint('o', fields);
}

std::string GuiClient::itemClick(int objectId) { return hint('j', dec(1, 5) + dec(objectId, 5)); }

// Each value has its own length, so empty ones survive: object 42 with "a" and "" gives
// "00001000420000200001a00000".
std::string GuiClient::itemValues(int objectId, const std::vector<std::string>& values) {
    std::string fields = dec(1, 5) + dec(objectId, 5) + dec(int(values.size()), 5);
    for (const std::string& v : values) fields += dec(int(v.size()), 5) + v;
    return hint('k', fields);
}

std::string GuiClient::itemToggle(int objectId) { return hint('U', dec(617, 3) + dec(objectId, 5)); }

std::string GuiClient::shutdown() { return hint('S', ""); }

// The fields go out without any layout check, but the test for 0x03 in hint() still applies.
std::string GuiClient::raw(char code, const std::string& fields) { return hint(code, fields); }

// Encoding 2 packs three bytes into four characters, low bits first, unlike standard base64, and
// pads with '.'. "A" (0x41) gives indexes 1 and 1, so "BB.."; "ABC" gives 1, 9, 52, 16, so "BJ0Q".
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

// The length counts the encoded characters: "ABC" in encoding 2 is sent as "200004BJ0Q".
// encodeStream throws for other encodings, which keeps the leading number to one digit.
std::string GuiClient::streamData(int encoding, const std::string& bytes) {
    const std::string data = encodeStream(encoding, bytes);
    return hint('K', std::to_string(encoding) + dec(int64_t(data.size()), 5) + data);
}

std::string GuiClient::describe(const GuiFrame& f) {
    const std::string& p = f.payload;
    auto byteAt = [&](size_t i) { return i < p.size() ? int(uint8_t(p[i])) : -1; };
    // text1 (a length byte) and text2 (a 16-bit length) at `*at`, which moves past them.
    auto text1 = [&](size_t* at) {
        if (*at >= p.size()) return std::string("<none>");
        const size_t n = uint8_t(p[*at]);
        const std::string t = escape(p.substr(*at + 1, n));
        *at += 1 + n;
        return t;
    };
    auto text2 = [&](size_t* at) {
        if (*at + 1 >= p.size()) return std::string("<none>");
        const size_t n = size_t(f.u16(*at));
        const std::string t = escape(p.substr(*at + 2, n));
        *at += 2 + n;
        return t;
    };
    auto named = [&](const char* name, const std::string& fields) {
        char head[40];
        snprintf(head, sizeof head, "%02d %s", f.number, name);
        return fields.empty() ? std::string(head) : std::string(head) + ": " + fields;
    };
    size_t at = 0;
    switch (f.number) {
    case 1:
        setScreenHintLevels(byteAt(2), 0, 0);
        return named("STARTUP", "rows " + std::to_string(byteAt(0)) + ", columns " + std::to_string(byteAt(1)) +
                                    ", revision " + std::to_string(byteAt(2)));
    case 2:
        return named("CLOSEDOWN", "");
    case 3: {
        at = 1;
        const std::string text = text2(&at);
        std::string line = "display " + std::to_string(int(int8_t(byteAt(0)))) + ", text '" + text + "'";
        if (at < p.size()) line += ", trailing " + std::to_string(byteAt(at));
        return named("UMSG", line);
    }
    case 4: case 5: case 6:
        return named(f.number == 4 ? "MSG" : f.number == 5 ? "HMSG" : "EMSG", "'" + text2(&at) + "'");
    case 9: case 28:
        return named(f.number == 9 ? "FLD_END" : "LS_END", "ls " + std::to_string(f.u16(0)));
    case 19: {
        // kind, text1 title, text1 prompt, then (from revision 32) number16 value
        at = 1;
        const std::string title = text1(&at);
        const std::string prompt = text1(&at);
        std::string line = "kind " + std::to_string(byteAt(0)) + ", title '" + title + "', '" + prompt + "'";
        if (at + 1 < p.size()) line += ", value " + std::to_string(f.u16(at));
        return named("PROMPT", line);
    }
    case 20:
        return named("FLUSH", std::to_string(byteAt(0)));
    case 25: return named("REP_SUSPEND", "");
    case 26: return named("REP_RESUME", "");
    case 29: {
        const std::string name = text1(&at);
        const std::string title = text1(&at);
        std::string line = "'" + name + "', title '" + title + "'";
        if (at < p.size()) line += ", no title " + std::to_string(byteAt(at));
        return named("FUNCT_NAME", line);
    }
    case 30:
        return named("MODE_CHANGE", std::to_string(byteAt(0)));
    case 48:
        return named("ABOUT_INFO", "<about>");
    case 52: {
        at = 4;
        const std::string text = text2(&at);
        return named("FLD_DATA", "field " + std::to_string(f.u16(0)) + ", row " + std::to_string(f.u16(2)) + ", '" +
                                     text + "'");
    }
    case 54: {
        // control field, record number, data flag, then the rows: text2 values, each (from
        // revision 54) with its icon part and end byte 15
        if (p.size() < 6) return named("LIST_SEL_DATA", hex(p));
        std::string line = "control " + std::to_string(f.u16(0)) + ", record " + std::to_string(f.u16(2));
        if (f.u16(4) == 0) return named("LIST_SEL_DATA", line + ", end");
        at = 6;
        line += ", rows";
        while (at + 1 < p.size()) {
            line += " '" + text2(&at) + "'";
            if (byteAt(at) == 0x82) {
                at += 4;
                if (byteAt(at) == 0x00) ++at;
                at += 2;  // 04 41
                line += " icon '" + text1(&at) + "'";
                ++at;     // 81
            }
            if (byteAt(at) == 0x15) ++at;
        }
        return named("LIST_SEL_DATA", line);
    }
    case 69:
        return named("REQUEST_LOGIN_INFO", "<token>");
    case 72:
        return named("RESIZE_WIN", "rows " + std::to_string(byteAt(0)) + ", columns " + std::to_string(byteAt(1)));
    case 83:
        return named("STILL_BUSY", "");
    case 90: {
        if (byteAt(0) >= 3) setScreenHintLevels(-1, byteAt(3), byteAt(2));
        std::string line = std::to_string(byteAt(0)) + " levels";
        for (int i = 1; i <= byteAt(0) && size_t(i) < p.size(); ++i) line += " " + std::to_string(byteAt(size_t(i)));
        return named("GENERIC_PROTOCOL", line);
    }
    case 7: case 8: case 10: case 27: case 36: case 51: case 53: case 55:
        return named(hintName(f.number), describeScreenHint(f));
    default: {
        const char* name = hintName(f.number);
        char head[48];
        snprintf(head, sizeof head, name ? "%02d %s" : "%02d", f.number, name);
        return p.empty() ? std::string(head) : head + (": " + hex(p));
    }
    }
}

}  // namespace kalvo::test
