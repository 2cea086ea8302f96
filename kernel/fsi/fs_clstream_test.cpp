// Client streams of the C-Library driver against a scripted GUI peer.
//
// The link stand-in sends each hint as a frame (kind = the hint number, payload = the first and
// second numbers as 32-bit little-endian values, then the bytes); replies are frames of their
// kind, statuses frames of kind 'S' with decimal text, encoded data raw bytes after the reply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "kernel/base/messages.h"
#include "kernel/fsi/fs_clientlink.h"
#include "kernel/fsi/fsi_session.h"
#include "kernel/fsi/fsi_test_util.h"
#include "tests/support/scripted_peer.h"

namespace kalvo::test {
namespace {

// These tests drive client streams through the public fs_ calls while four link routines turn
// hints and replies into frames on a descriptor shared with a scripted peer. Each test lists the
// hints it expects, in order, with the reply to each, then binds the peer, opens a stream, makes
// its calls and checks the script. The binding has to come before the open, because the open
// already sends two hints. The shared descriptor and the last encoding digit are the only state
// the link routines keep.
constexpr int kWaitMs = 2000;
// The link routines are plain function pointers without a context argument, so they find the
// connection here. Being thread_local, it reaches them only on the thread that called bind.
thread_local int linkFd = -1;
thread_local int lastEncoding = -1;

// Lowest byte first whatever the host's byte order: 0x8301 becomes 01 83 00 00.
std::string le32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string hintPayload(uint32_t first = 0, uint32_t second = 0, const std::string& bytes = "") {
    return le32(first) + le32(second) + bytes;
}

// The first number goes out with all its 32 bits, so the tests see the open flags as attachGStrm
// passed them, not just a low byte. A hint without bytes has a null pointer, which std::string
// must not be given, hence the empty literal.
int standInSend(const FsClientHint* hint) {
    const std::string payload = hintPayload(
        hint->first, hint->second,
        std::string(static_cast<const char*>(hint->bytes ? hint->bytes : ""), hint->length));
    const std::string bytes = frame(static_cast<char>(hint->hint), payload);
    return writeAll(linkFd, bytes.data(), bytes.size()) ? 0 : -1;
}

int standInReadReply(char* reply, char* kind) {
    std::string payload;
    if (!readFrame(linkFd, kind, &payload, kWaitMs)) return -1;
    // The caller's buffer holds CLIENT_REPLY_SIZE bytes, so a longer payload is cut. The cut
    // length is returned, and readGStrm wants at least 6 (the encoding digit and five count
    // digits).
    const size_t n = std::min<size_t>(payload.size(), CLIENT_REPLY_SIZE);
    memcpy(reply, payload.data(), n);
    return static_cast<int>(n);
}

int standInHintReply() {
    char kind = 0;
    std::string payload;
    // A frame of another kind counts as no status: the -1 makes statusExchange report
    // FS_EUNEXPECTED.
    if (!readFrame(linkFd, &kind, &payload, kWaitMs) || kind != 'S') return -1;
    return atoi(payload.c_str());
}

// Passes the bytes through; a count beyond the output is consumed and refused.
int standInReadEncoded(int encoding, char* raw, size_t count, char* out, size_t outSize,
                       size_t* produced) {
    // Kept so that a test can check that the first digit of the reply arrived here as a number.
    lastEncoding = encoding;
    // The whole count is read before its size is judged. Bytes left on the connection would be
    // taken for the start of the next reply frame.
    if (!readExact(linkFd, raw, count, kWaitMs)) return -1;
    if (count > outSize) return -1;
    memcpy(out, raw, count);
    *produced = count;
    return 0;
}

constexpr char kOpen = CLIENT_HINT_STREAM_OPEN;
constexpr char kClose = CLIENT_HINT_STREAM_CLOSE;
constexpr char kWrite = CLIENT_HINT_WRITE_STREAM;
constexpr char kRead = CLIENT_HINT_READ_STREAM;
constexpr char kStatus = CLIENT_HINT_STREAM_STATUS;

// A complete status exchange as one step: the hint with both numbers 0, answered by a frame such
// as 'S' "28".
PeerStep status(int value) { return {kStatus, hintPayload(), frame('S', std::to_string(value))}; }

const std::string kPath = "C:/client/data.txt";

// The reply is empty because an open is answered only through the status exchange, so each
// openStep is followed by a status step.
PeerStep openStep(uint16_t flags) {
    return {kOpen, hintPayload(flags, static_cast<uint32_t>(kPath.size()), kPath), ""};
}

class ClientStream : public FsiTest {
  protected:
    void SetUp() override {
        FsiTest::SetUp();
        startSession();
        ASSERT_EQ(setup("C-Library"), 0);
    }
    void TearDown() override {
        linkFd = -1;
        FsiTest::TearDown();
    }

    // Must run again for each new peer, as the loop over the open statuses does; otherwise the
    // hints would go to the previous peer's descriptor.
    void bind(ScriptedPeer& peer) {
        linkFd = peer.localFd();
        fsBindClientLink(
            FsClientLink{standInSend, standInReadReply, standInHintReply, standInReadEncoded});
    }

    // The mode decides the client flags that the script must expect: 1 gives 0x8000, 2 gives
    // 0x8009, 3 gives 0x800A and 4 gives 0x8301.
    uint16_t open(uint16_t* handle, uint16_t mode = 1, uint8_t type = FS_CLIENTSTREAM) {
        FSIREQ r = request("C-Library", kPath);
        FSIFILEINFO info{};
        info.fileType = type;
        return fs_attach(mode, static_cast<uint16_t>(kPath.size()), &r, handle, &info, nullptr);
    }

    // The size travels as the first number of the read hint, hence hintPayload(100) in the
    // scripts. A failed read empties the record, so text from an earlier read can't pass for a
    // result.
    uint16_t next(uint16_t handle, std::string* record, uint16_t size = 100) {
        std::string buffer(size, '\0');
        FSIREQ r{buffer.data(), "C-Library", nullptr, nullptr};
        uint16_t length = 0;
        const uint16_t rc = fs_read(handle, FS_NEXT, &r, &size, &length);
        *record = rc ? std::string() : buffer.substr(0, length);
        return rc;
    }

    static void expectScript(ScriptedPeer& peer) {
        peer.finish();
        EXPECT_TRUE(peer.matched()) << peer.mismatch();
    }
};

TEST_F(ClientStream, OpenSendsTheClientFlagsAndCloseEndsTheStream) {
    // 0x8301 is CLIENT_O_BINARY 0x8000, CLIENT_O_TRUNC 0x0200, CLIENT_O_CREAT 0x0100 and
    // CLIENT_O_WRONLY 0x0001.
    ScriptedPeer peer({openStep(0x8301), status(0), {kClose, hintPayload(), ""}, status(0)});
    bind(peer);
    uint16_t h = FS_NOHANDLE;
    ASSERT_EQ(open(&h, 4), 0);
    EXPECT_EQ(fs_detach(h), 0);
    expectScript(peer);
}

TEST_F(ClientStream, OpenStatusesMapToCodes) {
    const struct {
        int status;
        uint16_t code;
    } cases[] = {{13, FS_EPERMISSION}, {36, FS_EDEADLOCK}, {2, FS_EFILEABSENT}, {99, 10099}};
    for (const auto& c : cases) {
        ScriptedPeer peer({openStep(CLIENT_O_RDONLY | CLIENT_O_BINARY), status(c.status)});
        bind(peer);
        uint16_t h = 0;
        EXPECT_EQ(open(&h), c.code) << c.status;
        // statusExchange stores the mapped code, not the client's number, as the session's last
        // file error.
        EXPECT_EQ(fsFileErrno(), c.code);
        expectScript(peer);
    }
}

TEST_F(ClientStream, ClosedPeerGivesNoStatus) {
    // The open hint is accepted, but the status hint gets no reply and the connection ends. The
    // link then returns -1, which is a different path from a client that answers with an error.
    ScriptedPeer peer({openStep(0x8009), {kStatus, hintPayload(), "", true}});
    bind(peer);
    uint16_t h = 0;
    EXPECT_EQ(open(&h, 2), FS_EUNEXPECTED);
    expectScript(peer);
    const auto& s = fsi_internal::session();
    // The report's message text is what the error record holds in its module field.
    EXPECT_STREQ(s.stream.err.module, "Hint read - no status received");
}

TEST_F(ClientStream, ReadsAskTheClientEveryTime) {
    // fd 0 at offset 3 of a file of ours: a rewind of the stream's descriptor field would move it.
    const std::string local = makeFile("stdin", "0123456789");
    const int saved = dup(0);
    const int fd = ::open(local.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
    ASSERT_EQ(lseek(0, 3, SEEK_SET), 3);

    // "100005" is encoding 1 and count 5, so "hello" follows. "000000" has no data and leads to a
    // status exchange, where 10000 means end of file. The end isn't remembered: the next read
    // sends its hint again and gets "ok". The last two replies carry no data because readGStrm
    // refuses them before it reads any.
    ScriptedPeer peer({openStep(CLIENT_O_RDONLY | CLIENT_O_BINARY), status(0),
                       {kRead, hintPayload(100), frame('K', "100005") + "hello"},
                       {kRead, hintPayload(100), frame('K', "000000")}, status(10000),
                       {kRead, hintPayload(100), frame('K', "200002") + "ok"},
                       {kRead, hintPayload(100), frame('X', "100001")},
                       {kRead, hintPayload(100), frame('K', "1000x1")}});
    bind(peer);
    uint16_t h = 0;
    ASSERT_EQ(open(&h), 0);
    std::string rec;
    ASSERT_EQ(next(h, &rec), 0);
    EXPECT_EQ(rec, "hello");
    EXPECT_EQ(lastEncoding, 1);
    EXPECT_EQ(next(h, &rec), FS_EENDOFFILE);
    ASSERT_EQ(next(h, &rec), 0);
    EXPECT_EQ(rec, "ok");
    EXPECT_EQ(lastEncoding, 2);
    EXPECT_EQ(next(h, &rec), FS_EUNEXPECTED);  // kind 'X'
    EXPECT_EQ(next(h, &rec), FS_EUNEXPECTED);  // a count that is no number
    expectScript(peer);
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), 3);
    dup2(saved, 0);
    close(saved);
}

TEST_F(ClientStream, AStreamTheClientEndedClearsThePendingError) {
    ScriptedPeer peer({openStep(CLIENT_O_RDONLY | CLIENT_O_BINARY), status(0),
                       {kRead, hintPayload(100), frame('K', "000000")}, status(10000)});
    bind(peer);
    fsBindPendingErrorClear(ERRClearLastError);
    uint16_t h = 0;
    ASSERT_EQ(open(&h), 0);
    // Gives the hook something to clear; without a pending error the checks below would pass even
    // if it were not called.
    ERRSetLast(1, 54, "CUST (10001) ", 13);
    std::string rec;
    EXPECT_EQ(next(h, &rec), FS_EENDOFFILE);
    EXPECT_EQ(ERRLastError().number, 0);
    EXPECT_EQ(ERRLastText(), nullptr);
    expectScript(peer);
    fsBindPendingErrorClear(nullptr);
}

TEST_F(ClientStream, ACountBeyondTheBufferIsRefusedAndTheNextExchangeStaysInStep) {
    // 99999 is the largest count five digits can give. readGStrm grows its own buffer to that
    // size, and the link reads all the bytes before refusing them for a caller's buffer of 100.
    // Only then does the next reply, "000003", start where a frame is expected.
    ScriptedPeer peer({openStep(CLIENT_O_RDONLY | CLIENT_O_BINARY), status(0),
                       {kRead, hintPayload(100), frame('K', "199999") + std::string(99999, 'z')},
                       {kRead, hintPayload(100), frame('K', "000003") + "abc"}});
    bind(peer);
    uint16_t h = 0;
    ASSERT_EQ(open(&h), 0);
    std::string rec;
    EXPECT_EQ(next(h, &rec), FS_EUNEXPECTED);
    EXPECT_STREQ(fsi_internal::session().stream.err.module, "Read/translate failed");
    ASSERT_EQ(next(h, &rec), 0);
    EXPECT_EQ(rec, "abc");
    expectScript(peer);
}

TEST_F(ClientStream, WritesCarryTheBytesAndTheStatus) {
    // Status 10000 means the client wrote nothing, which writeGStrm returns as 0, so "no" expects
    // success just like "hello". Status 28 is a real failure and maps to FS_EFILESPACE.
    ScriptedPeer peer({openStep(CLIENT_O_RDWR | CLIENT_O_APPEND | CLIENT_O_BINARY), status(0),
                       {kWrite, hintPayload(5, 0, "hello"), ""}, status(0),
                       {kWrite, hintPayload(2, 0, "no"), ""}, status(10000),
                       {kWrite, hintPayload(1, 0, "x"), ""}, status(28)});
    bind(peer);
    uint16_t h = 0;
    ASSERT_EQ(open(&h, 3), 0);
    for (const auto& [bytes, code] : std::vector<std::pair<std::string, uint16_t>>{
             {"hello", 0}, {"no", 0}, {"x", FS_EFILESPACE}}) {
        std::string record = bytes;
        FSIREQ r{record.data(), "C-Library", nullptr, nullptr};
        uint16_t length = static_cast<uint16_t>(record.size());
        EXPECT_EQ(fs_write(h, FS_INSERT, &r, &length), code) << bytes;
    }
    expectScript(peer);
}

TEST_F(ClientStream, TemporaryStreamLeavesALocalFileOfThePathAlone) {
    // The client's path read as a local one: relative, so it lands in the test's directory.
    const std::string local = makeFile("same.txt", "mine");
    // With the test's directory as the current one, the client's relative path also names the
    // local file, so a local removal on detach would hit it.
    ASSERT_EQ(chdir(path("").c_str()), 0);
    const std::string name = "same.txt";
    ScriptedPeer peer({{kOpen, hintPayload(CLIENT_O_BINARY, 8, name), ""}, status(0),
                       {kClose, hintPayload(), ""}, status(0)});
    bind(peer);
    FSIREQ r = request("C-Library", name);
    FSIFILEINFO info{};
    // FS_TEMPORARY is what could make a detach remove the file. The script expects only the close
    // and its status, and the local file must keep its text.
    info.fileType = FS_CLIENTSTREAM | FS_TEMPORARY;
    uint16_t h = 0;
    ASSERT_EQ(fs_attach(1, static_cast<uint16_t>(name.size()), &r, &h, &info, nullptr), 0);
    EXPECT_EQ(fs_detach(h), 0);
    expectScript(peer);
    EXPECT_EQ(readFile(local), "mine");
}

}  // namespace
}  // namespace kalvo::test
