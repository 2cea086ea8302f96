// A scripted GUI client of the hint protocol: one telnet connection to a kernel session on
// 127.0.0.1 (TerminalClient's telnet mode), the hint frames it receives split and decoded, and
// reverse hints encoded from named fields.
//
//   GuiClient client(port);
//   ASSERT_TRUE(client.expectStart());
//   auto startup = client.expectFrame(GH_STARTUP_NUMBER);
//   client.send(GuiClient::taskInfo({.revision = 77, .type = 3, .flags = 4}));
//
// Receiving: the data bytes (IAC IAC already one 255) start with "GUI START\n"; then every frame
// is the three prefix bytes, a 16-bit length (6 or more) and that many bytes in all. Hints and
// the character screen's output share the connection: bytes before a prefix are terminal
// output (terminalOutput(), and a transcript line "-- terminal: '...'"). A length below 6 or a
// connection closed inside a frame fails the run (failure() names it). With crNullPad the NUL
// the kernel pads after each CR NUL is dropped.
//
// Sending: send() doubles 255 and sends CR as CR NUL; a reverse hint never holds 0x03 (the
// break) inside a field (the encoders refuse it).
//
// Transcript: one line per frame, "<number> <name>: <fields>", with the payloads of the
// handshake and the dispatcher decoded and others as hex pairs; login tokens and the about box
// (build date, terminal id) as placeholders; texts with control bytes escaped (\n, \xHH).
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/login_reply.h"
#include "tests/support/terminal_client.h"

namespace kalvo::test {

struct GuiFrame {
    int number = -1;          // the number byte
    std::string payload;      // the bytes after the number byte
    // number16 at `offset` of the payload.
    int u16(size_t offset) const {
        return offset + 1 < payload.size() ? (uint8_t(payload[offset]) << 8) | uint8_t(payload[offset + 1]) : -1;
    }
};

struct TaskInfo {
    int64_t instance = 1, window = 2;
    int revision = 77, flags = 4, type = 3;
};

class GuiClient {
public:
    explicit GuiClient(int port, bool crNullPad = false);
    bool connected() const { return term_.connected(); }

    // Waits for "GUI START\n".
    bool expectStart(int timeoutMs = 10000);
    // The next frame within the time-out (nullopt: none came, the connection closed, or the
    // stream broke -- see failure()).
    std::optional<GuiFrame> nextFrame(int timeoutMs = 10000);
    // Frames up to and including the first of `number`; nullopt when it does not come.
    std::optional<GuiFrame> expectFrame(int number, int timeoutMs = 10000);
    // Every frame until the server closes (or the time-out).
    std::vector<GuiFrame> framesUntilClosed(int timeoutMs = 10000);

    // With `on`, every GH_STREAM_STATUS frame that comes is answered at once with the status
    // reply "T" of status 0 (a client with no stream open), as the scripted client does.
    void answerStreamStatus(bool on) { answerStreamStatus_ = on; }

    bool send(const std::string& bytes) { return term_.send(bytes); }
    bool sendRaw(const std::string& bytes) { return term_.sendRaw(bytes); }
    // IAC IP: the break.
    bool sendBreak() { return term_.sendRaw("\xff\xf4"); }
    void close() { term_.close(); }
    bool closedByServer() const { return term_.closedByServer(); }

    // Reverse-hint encoders (the prefix "\x1b{!" unless given).
    static std::string taskInfo(const TaskInfo& info);
    // Below revision 30 (the revision GH_STARTUP carried) the settings are the icon byte alone.
    static std::string settings(const std::vector<std::pair<std::string, std::string>>& entries,
                                char icon = '1', int revision = 77);
    static std::string model(const std::string& text);
    static std::string generic(const std::vector<int>& levels);
    static std::string loginReply(const std::string& request, const LoginTexts& texts);
    // Values of the replies "O" and "P": a text as kind 65 (up to 999 bytes) or 66, any other
    // kind alone.
    static std::string variant(const std::string& text, bool wide = false);
    static std::string variantKind(int kind);
    // "O": sequence, one value (kind 0 when none is given), the further values.
    static std::string methodReply(int sequence, const std::string& value = variantKind(0),
                                   const std::vector<std::string>& values = {});
    // "P": sequence, one value.
    static std::string propertyReply(int sequence, const std::string& value);
    static std::string click(int field, int row, char clickByte, bool longRow);
    // Field events: "n" the field's texts (kind 1 the first, 2 the second, 3 both), "o" a click
    // of `kind` with data of kind 65 or 66 (any other kind: no data).
    static std::string fieldText(int field, int row, int kind, const std::string& first, const std::string& second);
    static std::string fieldClick(int field, int row, int kind, int dataKind, const std::string& data);
    // Format items by object id: "j" a click, "k" the values of its array, "U" 617 its toggle.
    static std::string itemClick(int objectId);
    static std::string itemValues(int objectId, const std::vector<std::string>& values);
    static std::string itemToggle(int objectId);
    static std::string shutdown();
    static std::string raw(char code, const std::string& fields);
    // Stream data in the kernel's encodings: 0 as it is, 2 the kernel's base64 form (the low
    // bits first, "." as padding). No byte of an encoding 2 text is below 0x20 (asserted).
    static std::string encodeStream(int encoding, const std::string& bytes);
    // A read reply "K" carrying `bytes` in `encoding`.
    static std::string streamData(int encoding, const std::string& bytes);

    // The transcript line of a frame. The screen hints (7, 8, 10, 27, 36, 51, 53, 55) are
    // decoded as a client of protocol revision 77 reads them (guiclient_screen.cpp).
    static std::string describe(const GuiFrame& frame);
    // The screen hints' fields; an empty text for other numbers.
    static std::string describeScreenHint(const GuiFrame& frame);
    // The revision and generic levels C and B the screen hints are read at (describe sets them
    // from GH_STARTUP and GH_GENERIC_PROTOCOL; -1 leaves one as it is).
    static void setScreenHintLevels(int revision, int levelC, int levelB = -1);
    const std::vector<std::string>& transcript() const { return transcript_; }
    // Every byte received outside frames.
    const std::string& terminalOutput() const { return terminalOutput_; }
    // The transcript name of a hint number (null: none), and the number of a name (-1: none).
    static const char* hintName(int number);
    static int hintNumber(const std::string& name);
    // A text with \n, \r, \t, \\ and \xHH for other control bytes and bytes from 0x7F.
    static std::string escape(const std::string& text);
    const std::string& failure() const { return failure_; }
    // The input sequence of key `id` in the last GH_FNKEY_DEFINE received (id 0: the field
    // terminator); nullopt when that frame had none (or none came).
    std::optional<std::string> functionKey(int id) const;

private:
    bool answerStreamStatus_ = false;
    bool fill(size_t count, int timeoutMs);
    void takeFunctionKeys(const std::string& payload);
    void takeTerminalOutput(size_t count);

    TerminalClient term_;
    bool crNullPad_;
    std::string buffer_;   // data bytes not yet taken
    bool lastWasCr_ = false;
    bool padPending_ = false;
    std::vector<std::string> transcript_;
    std::string terminalOutput_;
    std::string failure_;
    std::map<int, std::string> functionKeys_;
};

}  // namespace kalvo::test
