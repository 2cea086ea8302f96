// The GUI start over a real connection on 127.0.0.1: the scripted GUI client on its own thread,
// the session side through the telnet layer.
#include "kernel/srck/gui/gui_start.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_loopback_test_util.h"
#include "kernel/srck/gui/gui_test_util.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/zmbus/sock.h"
#include "kernel/fsi/fs_clientlink.h"
#include "kernel/srck/gui/client_stream.h"
#include "tests/support/guiclient.h"
#include "tests/support/guiclient_files.h"
#include "kernel/srck/gui/gui_transfer.h"

namespace kalvo::test {
namespace {

// Runs the session side of the GUI layer against a scripted client and compares two views of each
// exchange: the state the session ends with and the transcript of frames the client received. Most
// tests give overLoopback a configuration, a session body and a client body, carry results out
// through captured locals, and check them once it has returned. Some bodies go through guiInit(0);
// others put the state into its started form by hand, so that a single wait or stream exchange can
// be tried without a handshake. The last tests use GuiTest, which needs no client and captures the
// written bytes instead.
class GuiStartTest : public GuiLoopbackTest {};

// The client's part of the handshake: the three answers in the given order, the generic reply
// once asked, the login reply for `user`.
void handshake(GuiClient& c, const TaskInfo& info, const std::string& order, const std::vector<int>& levels,
               const LoginTexts& login, std::string* sentBlock = nullptr) {
    // A fatal assertion in this helper returns from the helper alone. The callers have nothing
    // after the call, so the client's part then ends and the checks on the transcript show the
    // failure.
    ASSERT_TRUE(c.expectStart()) << c.failure();
    auto startup = c.expectFrame(1);
    ASSERT_TRUE(startup) << c.failure();
    // The byte goes through uint8_t so that a value above 127 could not turn negative. The
    // settings reply below is built for this announced revision, which is 60 in the "override 60"
    // case although the client's own is 77.
    const int revision = uint8_t(startup->payload[2]);
    // The answers go out back to back without waiting for the session, so it has to accept them in
    // whatever order the letters give. A letter missing from `order` would leave the session
    // waiting.
    for (char step : order) {
        if (step == 'A') c.send(GuiClient::taskInfo(info));
        if (step == 'I') c.send(GuiClient::settings({{"UN", "fred"}, {"LX", "hello"}}, '1', revision));
        if (step == 'Y') c.send(GuiClient::model("model text"));
    }
    // From here the client only reacts. Requests that depend on the negotiated revision are
    // answered if they come, which lets one script serve every case; a closedown (2) or the lack
    // of a further frame ends it.
    for (;;) {
        auto frame = c.nextFrame(5000);
        if (!frame) return;
        if (frame->number == 90) c.send(GuiClient::generic(levels));
        if (frame->number == 69) {
            const std::string reply = GuiClient::loginReply(frame->payload.substr(2), login);
            // The first nine characters of the reply are left out, so that the caller gets only
            // what follows them to search for in the trace.
            if (sentBlock) *sentBlock = reply.substr(9);
            c.send(reply);
        }
        if (frame->number == 2) return;
        // Frame 3 is the message a refused client gets; the carriage return answers it.
        if (frame->number == 3 || frame->number == 4) c.send("\r");
    }
}

TEST_F(GuiStartTest, TheHandshakeInAnyOrder) {
    // `info` and `levels` are what the client sends, the fields after them what the session must
    // end with. Each level is the smaller of the client's and the session's 9, 5, 2: {4, 9, 1}
    // gives 4, 5, 1 and {9, 9, 9} gives 9, 5, 2. Where the negotiated revision is below 76 no
    // levels are exchanged and all three stay 0.
    struct Case {
        const char* name;
        const char* config;
        TaskInfo info;
        const char* order;
        std::vector<int> levels;
        int revision, a, b, c;
        // Overrides 16, 17 and 19 mark the edges of the login rule: only 17 of these asks for the
        // login. Suppressing the logon info turns the request off even at revision 77.
        bool loginRequested;
    } const cases[] = {
        {"task info first", "", {1, 2, 77, 4, 3}, "AIY", {4, 9, 1}, 77, 4, 5, 1, true},
        {"model first", "", {1, 2, 77, 4, 3}, "YIA", {9, 9, 9}, 77, 9, 5, 2, true},
        {"client at 76", "", {1, 2, 76, 4, 5}, "IAY", {4, 9, 1}, 76, 4, 5, 1, true},
        {"override 60", "kalvo.virtualMachine.vm.private.overrideHintProtocol=60\n", {1, 2, 77, 4, 3}, "AIY",
         {4, 9, 1}, 60, 0, 0, 0, true},
        {"override 19", "kalvo.virtualMachine.vm.private.overrideHintProtocol=19\n", {1, 2, 77, 4, 3}, "AIY",
         {}, 19, 0, 0, 0, false},
        {"override 16", "kalvo.virtualMachine.vm.private.overrideHintProtocol=16\n", {1, 2, 77, 4, 3}, "AIY",
         {}, 16, 0, 0, 0, false},
        {"override 17", "kalvo.virtualMachine.vm.private.overrideHintProtocol=17\n", {1, 2, 77, 4, 3}, "AIY",
         {}, 17, 0, 0, 0, true},
        {"login suppressed", "kalvo.virtualMachine.vm.private.suppressLogonInfo=true\n", {1, 2, 77, 4, 3},
         "AIY", {4, 9, 1}, 77, 4, 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        // The levels begin at -1 because 0 is a valid expectation; a session that ended before
        // filling `r` would otherwise pass the override cases.
        struct Result { int revision = 0, a = -1, b = -1, cl = -1; std::string user, env; bool settings = false; } r;
        overLoopback(c.config, [&] {
            guiInit(0);
            GuiSessionState& s = guiState();
            // The state is copied while the session still runs, since it belongs to the session's
            // thread. The login texts are tested for null first because a std::string must not be
            // built from a null pointer; without a login they become "".
            r = {s.revision, s.levelA, s.levelB, s.levelC,
                 guiGetLoginInfo("USERNAME") ? guiGetLoginInfo("USERNAME") : "",
                 guiGetLoginInfo("USERENV") ? guiGetLoginInfo("USERENV") : "", s.settings};
            EXPECT_TRUE(guiModeOn());
            EXPECT_TRUE(guiHintOutput());
        }, [&](GuiClient& client) {
            // The first login text is split at its comma: "fred,sales" must come back as USERNAME
            // "fred" and USERENV "sales".
            handshake(client, c.info, c.order, c.levels, {"fred,sales", "pw", "st1", "E=1", "-x y"});
        }, &seen);
        EXPECT_EQ(seen.failure, "");
        EXPECT_EQ(r.revision, c.revision);
        EXPECT_EQ(r.a, c.a);
        EXPECT_EQ(r.b, c.b);
        EXPECT_EQ(r.cl, c.c);
        EXPECT_TRUE(r.settings);
        // front() and back() need a non-empty transcript, so a shorter one has to stop the test
        // here.
        ASSERT_GE(seen.transcript.size(), 2u);
        char startup[64];
        // The startup frame leaves before the client's revision is known, so it can only announce
        // the session's own 77 or the override. The client at 76 therefore still sees 77, while
        // "override 60" sees 60.
        snprintf(startup, sizeof startup, "01 STARTUP: rows 24, columns 80, revision %d",
                 c.info.revision == c.revision ? 77 : c.revision);
        EXPECT_EQ(seen.transcript.front(), startup);
        EXPECT_EQ(seen.transcript.back(), "02 CLOSEDOWN");
        bool login = false, generic = false;
        for (const std::string& line : seen.transcript) {
            login = login || line == "69 REQUEST_LOGIN_INFO: <token>";
            // With position 0, rfind is a prefix test; whatever follows the three levels in the
            // line is not compared.
            generic = generic || line.rfind("90 GENERIC_PROTOCOL: 3 levels 9 5 2", 0) == 0;
        }
        EXPECT_EQ(login, c.loginRequested);
        EXPECT_EQ(generic, c.revision >= 76);
        EXPECT_EQ(r.user, c.loginRequested ? "fred" : "");
        EXPECT_EQ(r.env, c.loginRequested ? "sales" : "");
    }
}

TEST_F(GuiStartTest, AnOldClientIsRefused) {
    Seen seen;
    const SessionEnd end = overLoopback("", [] { guiInit(0); }, [](GuiClient& c) {
        // Revision 69 is the highest that is refused. Levels and login stay empty because the
        // refusal comes before either is requested.
        handshake(c, {1, 2, 69, 4, 3}, "AIY", {}, {});
    }, &seen);
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_EQ(*end.exitStatus, -1);
    // Exactly three frames also proves that neither the generic levels nor the login were asked
    // for after the refusal.
    ASSERT_EQ(seen.transcript.size(), 3u) << seen.failure;
    EXPECT_EQ(seen.transcript[1],
              "03 UMSG: display -1, text 'Incorrect GUIClient version\\n(GUIClient = protocol 69; KERNEL proto 77 "
              "requires 70 minimum)', trailing 0");
    EXPECT_EQ(seen.transcript[2], "02 CLOSEDOWN");
}

TEST_F(GuiStartTest, AReplyThatIsNoReverseHintDisablesHints) {
    Seen seen;
    // Starts as true so that the false expected below can only come from the session.
    bool modeOn = true;
    overLoopback("", [&] {
        guiInit(0);
        modeOn = guiModeOn();
        // With GUI mode off this hint must vanish: the expected transcript holds the startup frame
        // alone, with neither an INPUT nor a closedown after it.
        guiHints(GH_INPUT);
    }, [](GuiClient& c) {
        ASSERT_TRUE(c.expectStart());
        ASSERT_TRUE(c.expectFrame(1));
        c.send("hello");
        // Reading on until the connection closes puts any stray frame into the transcript, where
        // the comparison would find it.
        c.framesUntilClosed(2000);
    }, &seen);
    EXPECT_FALSE(modeOn);
    EXPECT_EQ(seen.transcript, std::vector<std::string>{"01 STARTUP: rows 24, columns 80, revision 77"});
}

TEST_F(GuiStartTest, WithoutTheStartWriteNothingIsWrittenOrAwaited) {
    Seen seen;
    bool output = false;
    overLoopback("kalvo.virtualMachine.vm.private.guiWcrt=false\n", [&] {
        guiInit(0);
        output = guiHintOutput();
        guiHints(GH_INPUT);
    }, [](GuiClient& c) {
        // The client sends nothing at all, so guiInit(0) can get through only if it waits for no
        // answer.
        c.framesUntilClosed(3000);
    }, &seen);
    EXPECT_TRUE(output);
    // no "GUI START", no GH_STARTUP: the first bytes are the frame of the hint after the start
    EXPECT_EQ(seen.failure, "");
    EXPECT_EQ(seen.transcript, (std::vector<std::string>{"16 INPUT", "02 CLOSEDOWN"}));
}

TEST_F(GuiStartTest, TheLoginBlockNeverReachesTheTrace) {
    Seen seen;
    std::string block;
    std::string user;
    const SessionEnd end = overLoopback("kalvo.virtualMachine.trace.level.gui=10\nkalvo.virtualMachine.trace.level.io=10\n",
                                        [&] {
        guiInit(0);
        user = guiGetLoginInfo("USERNAME") ? guiGetLoginInfo("USERNAME") : "";
    }, [&](GuiClient& c) {
        handshake(c, {1, 2, 77, 4, 3}, "AIY", {4, 9, 1}, {"fred", "Secret-Pw9", "st1", "", ""}, &block);
    }, &seen);
    EXPECT_EQ(user, "fred");
    // Guards the loop below, which would pass without comparing anything on an empty block. More
    // than 40 characters gives at least three pieces of 12.
    ASSERT_GT(block.size(), 40u);
    // The pieces do not overlap and a tail shorter than 12 is left out, because a very short piece
    // could match the trace by chance.
    for (size_t at = 0; at + 12 <= block.size(); at += 12)
        EXPECT_EQ(end.trace.find(block.substr(at, 12)), std::string::npos) << "a piece of the block was traced";
    // Proves that tracing was really on during the login wait; without it the absence of the block
    // would mean nothing.
    EXPECT_NE(end.trace.find("guiInit: waiting for GH_REQUEST_LOGIN_INFO reply"), std::string::npos);
    EXPECT_EQ(end.trace.find("Secret-Pw9"), std::string::npos);
}

// While waiting for a method reply a field click arrives: its key goes back into the input and
// is read after the wait.
TEST_F(GuiStartTest, AnUnexpectedClickIsPushedBack) {
    Seen seen;
    int result = -9, next = -9;
    overLoopback("", [&] {
        // The state is set by hand to what the wait needs, so no handshake bytes stand in the
        // input ahead of the click.
        GuiSessionState& s = guiState();
        ASSERT_EQ(guiStateStart(), 0);
        s.clientRevision = 77;
        s.initialised = true;
        s.hintOutput = true;
        guiHints(GH_INPUT);
        result = guiHintReply('O', 0x408);
        next = getNextByte();
    }, [](GuiClient& c) {
        ASSERT_TRUE(c.expectFrame(16));
        // Both go out in one send with the click first, so the wait has to get past the click
        // before it finds the reply it wants.
        c.send(GuiClient::click(1, 1, '1', true) + GuiClient::methodReply(7));
        c.framesUntilClosed(3000);
    }, &seen);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(next, 244);
}

TEST_F(GuiStartTest, AShutdownEndsAnyWaitAndAMonitorStartNone) {
    Seen seen;
    int result = -9, code = 0;
    overLoopback("", [&] {
        ASSERT_EQ(guiStateStart(), 0);
        guiState().initialised = true;
        guiState().hintOutput = true;
        guiHints(GH_INPUT);
        result = guiHintReply('K', 0x408);
        code = guiLastRhintCode();
    }, [](GuiClient& c) {
        ASSERT_TRUE(c.expectFrame(16));
        // The 'q' hint comes first and must not end the wait. If it did, the last code would be
        // 'q' and not 'S'.
        c.send(GuiClient::raw('q', "00004abcd00001") + GuiClient::shutdown());
        c.framesUntilClosed(3000);
    }, &seen);
    // The result is 0 here too, just as when the awaited reply arrives, so only the last code
    // tells a shutdown from the 'K' that was asked for.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(code, 'S');
}

// Taking the hint by reference lets a call build it in place; the temporary lives until the end of
// the calling expression, and its address must not be used after that.
int send(const FsClientLink& link, const FsClientHint& hint) { return link.sendHint(&hint); }

// The C-Library driver's link writes "AB" to a file on the client and reads it back.
TEST_F(GuiStartTest, AClientStreamWritesAndReadsBack) {
    Seen seen;
    std::string read;
    int statuses[2] = {-9, -9};
    overLoopback("", [&] {
        startGuiForTest();
        const FsClientLink link = guiClientLink();
        const char path[] = "f.txt";
        // The transcript shows how the fields travel: 01 is the mode, 05 the length of the name,
        // then the five bytes of "f.txt".
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_OPEN, 0x01, 0, path, 5}), 0);
        // Opening and writing bring no answer of their own. The status request makes the client
        // reply, and hintReply waits for that, so the two must stay paired and in this order.
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_STATUS, 0, 0, nullptr, 0}), 0);
        statuses[0] = link.hintReply();
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_WRITE_STREAM, 2, 0, "AB", 2}), 0);
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_STATUS, 0, 0, nullptr, 0}), 0);
        statuses[1] = link.hintReply();
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_READ_STREAM, 100, 0, nullptr, 0}), 0);
        char reply[CLIENT_REPLY_SIZE] = {};
        char kind = 0;
        // The reply's head is read before its data. In "200004" the 2 equals the first argument
        // the client gives streamData, and 00004 is the number of bytes the next read takes from
        // the connection, which decode to the two bytes "AB".
        ASSERT_EQ(link.readReply(reply, &kind), 6);
        EXPECT_EQ(kind, 'K');
        EXPECT_EQ(std::string(reply, 6), "200004");
        char raw[4], out[16];
        size_t produced = 0;
        ASSERT_EQ(link.readEncoded(2, raw, 4, out, sizeof out, &produced), 0);
        read.assign(out, produced);
    }, [](GuiClient& c) {
        std::string file;
        for (;;) {
            auto frame = c.nextFrame(5000);
            if (!frame) return;
            // The payload starts with a two-byte length, so 00 02 41 42 yields "AB". The client
            // keeps it in memory and returns it when the read frame (59) comes.
            if (frame->number == 58) file = frame->payload.substr(2, size_t(frame->u16(0)));
            if (frame->number == 61) c.send(GuiClient::raw('T', "00000000" "00000"));
            if (frame->number == 59) c.send(GuiClient::streamData(2, file));
            if (frame->number == 2) return;
        }
    }, &seen);
    EXPECT_EQ(seen.failure, "");
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(read, "AB");
    ASSERT_GE(seen.transcript.size(), 5u);
    EXPECT_EQ(seen.transcript[0], "56 STREAM_OPEN: 01 05 66 2E 74 78 74");
    EXPECT_EQ(seen.transcript[2], "58 WRITE_STREAM: 00 02 41 42");
    EXPECT_EQ(seen.transcript[4], "59 READ_STREAM: 00 64");
}

// A file on the client read into a local file over a real connection, packet by packet and as a
// large transfer, in the order the file layer drives it; names outside the client's directory
// are refused by the client.
std::string gLocalPath;
// Opens the file in append mode for each piece, so the pieces join up in the order of the calls.
// It returns 0 only if the whole piece was written and the close succeeded; fclose stands first in
// the condition so that the file is closed after a short write too, and because buffered data may
// fail only then.
int appendLocal(const uint8_t* bytes, int length) {
    FILE* f = fopen(gLocalPath.c_str(), "ab");
    if (!f) return -1;
    const bool whole = fwrite(bytes, 1, size_t(length), f) == size_t(length);
    return fclose(f) == 0 && whole ? 0 : -1;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The marker keeps a file that does not exist apart from an empty one, which gives "".
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
}

TEST_F(GuiStartTest, AClientFileIsTransferredIntoALocalFile) {
    const std::string root = testing::TempDir() + "client_files_" + std::to_string(getpid());
    mkdir(root.c_str(), 0700);
    std::string data;
    // The text repeats every 26 bytes, and 26 divides neither the 1000 nor the 700 used below, so
    // pieces of such sizes that changed places would alter the result.
    for (int i = 0; i < 3000; ++i) data += char('a' + i % 26);
    {
        std::ofstream(root + "/big.bin", std::ios::binary) << data;
    }
    gLocalPath = root + "/local.out";
    guiSetTransferWriter(appendLocal);
    struct Case { const char* name; std::string file; bool large; std::string local; int status; } const cases[] = {
        {"packets", "big.bin", false, data, 0},
        {"large", "big.bin", true, data, 0},
        {"outside", "../big.bin", false, "<none>", 13},
        {"missing", "none.bin", false, "<none>", 2},
    };
    for (const Case& c : cases) {
        // appendLocal only ever adds, so without this the "large" case would find the 3000 bytes
        // of "packets" in front of its own.
        unlink(gLocalPath.c_str());
        Seen seen;
        int openStatus = -9, replies = 0;
        GuiClientFiles files(root, 2, 700, c.large);
        overLoopback("", [&] {
            startGuiForTest();
            guiStreamReset();
            guiHints(GH_STREAM_OPEN, hintargs::textAnd(0x00, c.file.data(), int(c.file.size())));
            guiHints(GH_STREAM_STATUS);
            openStatus = guiClientLink().hintReply();
            if (openStatus != 0) return;
            guiStreamSetActive(1);
            // The stream state drives the loop: it names the hint to send and the reply kind to
            // wait for, and guiStreamNext says when to stop. A failure in either step leaves the
            // loop, and the close is still sent.
            while (!guiStreamNext()) {
                if (guiStreamGetNextHint() == GH_READ_STREAM) guiHints(GH_READ_STREAM, hintargs::number(1000));
                else guiHints(GH_NEXT_PACKET);
                if (guiHintReply(guiStreamGetExpectedReply(), 0x408) < 0) break;
                if (guiStreamTakeReply() < 0) break;
                ++replies;
            }
            guiHints(GH_STREAM_CLOSE);
        }, [&](GuiClient& client) { files.serve(client); }, &seen);
        EXPECT_EQ(seen.failure, "") << c.name;
        EXPECT_EQ(openStatus, c.status) << c.name;
        EXPECT_EQ(fileText(gLocalPath), c.local) << c.name;
        if (c.status == 0) {
            // More than two replies shows that the file came in several pieces and not in one.
            EXPECT_GT(replies, 2) << c.name;
        }
        // Only the name outside the directory counts as refused. The missing file fails to open as
        // well, but with 2 and without an entry in this list.
        EXPECT_EQ(files.refused(), c.status == 13 ? c.file + "\n" : "") << c.name;
    }
    // The writer was set outside any session and so outlasts them; it is taken away before the
    // directory it writes to is removed.
    guiSetTransferWriter(nullptr);
    unlink(gLocalPath.c_str());
    unlink((root + "/big.bin").c_str());
    rmdir(root.c_str());
}

// The client writes a stream under its directory whole at the close and deletes files there,
// never outside it.
TEST_F(GuiStartTest, TheClientsFilesStayInItsDirectory) {
    const std::string root = testing::TempDir() + "client_write_" + std::to_string(getpid());
    mkdir(root.c_str(), 0700);
    Seen seen;
    int statuses[3] = {-9, -9, -9};
    GuiClientFiles files(root);
    std::string beforeClose = "?", afterClose = "?";
    int deletes[2] = {-9, -9};
    overLoopback("", [&] {
        startGuiForTest();
        const FsClientLink link = guiClientLink();
        // The usable name has to be last, because the write after the loop goes to the stream that
        // was opened last.
        const char* names[] = {"../escape.txt", "/tmp/escape.txt", "w.txt"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_OPEN, 0x8301, 0, names[i], strlen(names[i])}), 0);
            ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_STATUS, 0, 0, nullptr, 0}), 0);
            statuses[i] = link.hintReply();
        }
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_WRITE_STREAM, 3, 0, "xyz", 3}), 0);
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_STATUS, 0, 0, nullptr, 0}), 0);
        // The status is not checked, but its reply has to be taken from the input, or the next
        // wait would find it. It also shows that the client has dealt with the write before the
        // file is looked at.
        link.hintReply();
        beforeClose = fileText(root + "/w.txt");
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_CLOSE, 0, 0, nullptr, 0}), 0);
        // The reply to this request comes after the client has handled the close, so reading the
        // file next does not race with the client writing it.
        ASSERT_EQ(send(link, FsClientHint{CLIENT_HINT_STREAM_STATUS, 0, 0, nullptr, 0}), 0);
        link.hintReply();
        afterClose = fileText(root + "/w.txt");
        for (int i = 0; i < 2; ++i) {
            // The outside name must give 13, the refusal, and not the 2 that a missing file gives
            // on opening; the second delete then removes the real file.
            const std::string name = i == 0 ? "../w.txt" : "w.txt";
            guiHints(GH_DELETE_STREAM_FILE, hintargs::text(name.data(), int(name.size())));
            guiHints(GH_STREAM_STATUS);
            deletes[i] = link.hintReply();
        }
    }, [&](GuiClient& client) { files.serve(client); }, &seen);
    EXPECT_EQ(seen.failure, "");
    EXPECT_EQ(statuses[0], 13);
    EXPECT_EQ(statuses[1], 13);
    EXPECT_EQ(statuses[2], 0);
    EXPECT_EQ(beforeClose, "<none>");
    EXPECT_EQ(afterClose, "xyz");
    EXPECT_EQ(deletes[0], 13);
    EXPECT_EQ(deletes[1], 0);
    EXPECT_EQ(fileText(root + "/w.txt"), "<none>");
    // the open's flags (write, create, truncate, binary) travel as their low byte
    ASSERT_FALSE(seen.transcript.empty());
    EXPECT_EQ(seen.transcript[0].substr(0, 16), "56 STREAM_OPEN: ") << seen.transcript[0];
    EXPECT_EQ(seen.transcript[0].substr(16, 2), "01") << seen.transcript[0];
    // Normally the file is gone by now; this clears it after a failed delete, since rmdir removes
    // only an empty directory.
    unlink((root + "/w.txt").c_str());
    rmdir(root.c_str());
}

// The alignment and field-item settings as the GUI start reads them.
TEST_F(GuiTest, TheAlignmentAndItemSettings) {
    const std::string k = "kalvo.virtualMachine.vm.private.";
    // `b` is the code for the letter 'b', which is 6, or 7 once truncateSplitAlignment is on;
    // formatAlign=b follows the same rule. A numericAlign that is absent gives 3, but an unknown
    // value such as "x" gives 0.
    struct Case { std::string config; int format, numeric; bool split, persistent; int b; } const cases[] = {
        {"", 0, 3, false, false, 6},
        {k + "formatAlign=right\n" + k + "numericAlign=L\n", 3, 2, false, false, 6},
        {k + "formatAlign=9\n" + k + "numericAlign=x\n", 15, 0, false, false, 6},
        {k + "formatAlign=b\n" + k + "truncateSplitAlignment=true\n" + k + "persistentItems=true\n", 7, 3,
         true, true, 7},
        {k + "numericAlign=B\n", 0, 6, false, false, 6},
    };
    for (const Case& c : cases) {
        // Switching guiWcrt off lets guiInit read the settings without a client to answer. Each
        // configuration ends in a newline, so this setting can simply be appended.
        runSession(c.config + k + "guiWcrt=false\n", [&] {
            std::string written;
            guiCaptureWrites(&written);
            guiResetState();
            guiSetModeOn(true);
            guiInit(0);
            // Checked before guiTerm, whose closedown would also land in `written`; the capture
            // stays on until after it for that reason.
            EXPECT_EQ(written, "") << "the start writes nothing";
            EXPECT_EQ(guiFormatAlign(), c.format) << c.config;
            EXPECT_EQ(guiNumericAlign(), c.numeric) << c.config;
            EXPECT_EQ(guiTruncateSplitAlignment(), c.split) << c.config;
            EXPECT_EQ(guiPersistentItems(), c.persistent) << c.config;
            EXPECT_EQ(guiAlignCode('b'), c.b) << c.config;
            guiTerm();
            guiCaptureWrites(nullptr);
        });
    }
}

TEST_F(GuiTest, TheClientsCommandLineAsArguments) {
    gui(77, [](std::string&) {
        struct Case { const char* line; int result; std::vector<std::string> args; } const cases[] = {
            {"  -s   S1 ", 1, {"ZAN", "-s", "S1"}},
            {"", 0, {}},
            {"   ", 0, {}},
        };
        for (const Case& c : cases) {
            guiSetLoginInfo("CMDLINE", c.line);
            // An unlikely start value, so that a line without words can be seen to leave the count
            // untouched.
            int count = -7;
            char** argv = nullptr;
            EXPECT_EQ(guiClientCmdLine(&count, &argv), c.result) << c.line;
            if (c.result == 0) {
                EXPECT_EQ(count, -7);
                continue;
            }
            // The count includes "ZAN" but not the closing null: "  -s   S1 " gives 3, and the
            // leading, doubled and trailing blanks add no empty elements.
            ASSERT_EQ(count, int(c.args.size()));
            for (int i = 0; i < count; ++i) EXPECT_EQ(argv[i], c.args[size_t(i)]);
            EXPECT_EQ(argv[count], nullptr);
        }
        guiFreeClientArgv();
    });
}

}  // namespace
}  // namespace kalvo::test
