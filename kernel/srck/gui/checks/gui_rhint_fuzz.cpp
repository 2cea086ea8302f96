// Fuzz target: what a GUI client sends back, through the reverse-hint reader.
//
// The input: byte 0 the client type, byte 1 and 2 levels A and B, byte 3 the negotiated and
// byte 4 the client's reported revision; the rest is the client's bytes. They go once to
// guiRhint as a whole hint (input mode -1), then over a real connection on 127.0.0.1 through the
// telnet layer to guiHintReply waiting for a method reply "O" (every other code is read and put
// aside), which also reads login blocks and model packets; with bit 7 of byte 0 set, the
// connection's bytes go instead to the C-Library link's read (the reply "K" and its data); with
// bit 5 (and not 7) to the wait for a client command's exit code (guiClientCmdWait). With
// bit 6 of byte 0 set a client file transfer is active, so the packets "K", "c", "d" and "e" are
// decoded and written (to a writer that touches each record's last byte, so the sanitizers see a
// record that passes its buffer).
//
// The screen is a fixture LS: field 1 a multi-line edit field of length 12 over a 20-byte
// variable, field 2 a whole array of three 4-byte elements, field 3 a combo; format item 42 is
// bound to the array with click and change logic, so the field events "n", "o", "j", "k" and
// "U" 617 reach their readers (the move to a field takes the click). With bit 4 of byte 0 set
// (and not 7 or 5), the connection's bytes are typed into fields 1 and 2 (guiFldInput) instead.
//
// Checks: a buffer-only read answers -1..-4 or a count within the bytes given; the wait ends
// (the end of input ends it); the model buffer stays within its cap; typed input stays within
// its buffer, the field's length and the array's elements (guard bytes around them); the
// sanitizers watch every buffer. Unwinds of the reader are caught here.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kernel/srck/context/thread_context.h"
#include "kernel/fsi/fs_clientlink.h"
#include "kernel/base/layout.h"
#include "kernel/srck/gui/client_stream.h"
#include "kernel/srck/gui/field_data.h"
#include "kernel/srck/gui/field_events.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_screen_fixture.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/gui_transfer.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/fuzz/fuzz_session.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;
using namespace zmlayout;

namespace {

constexpr size_t kMaxInput = 16384;

int listenerPort() {
    static const int port = [] {
        kalvo::fuzz::startSession("gui rhint fuzz", nullptr);
        if (sockInit() == 0) fail("sockInit failed");
        int chosen = 0;
        if (sockListen("kalvo-fuzz", "", &chosen) < 0 || chosen <= 0) fail("no listener");
        return chosen;
    }();
    return port;
}

// The fixture screen's values: the multi-line field's variable and the array's data area (its
// elements slots of 4 words), each with guard bytes behind it.
constexpr int kArrayWord = 600, kElementWords = 4, kElements = 3, kElementCapacity = 4;
constexpr uint8_t kGuard = 0xA5;
unsigned char gVariable[2 + 20 + 16];
char gData[2 * kArrayWord + 2 * kElementWords * kElements + 16];

unsigned char* arrayFirst() { return reinterpret_cast<unsigned char*>(gData) + 2 * kArrayWord; }

void fillScreenValues() {
    memset(gVariable, kGuard, sizeof gVariable);
    strInitShort(gVariable, 20);
    memset(gData, kGuard, sizeof gData);
    putUint16(arrayFirst() - 6, kElementWords);
    putUint16(arrayFirst() - 4, kElements);
    for (int k = 0; k < kElements; ++k) {
        if (k > 0) putUint16(arrayFirst() + 2 * kElementWords * k - 2, 0);  // its slot header
        strInitShort(arrayFirst() + 2 * kElementWords * k, kElementCapacity);
    }
}

void checkScreenValues() {
    const ZMStr* v = reinterpret_cast<const ZMStr*>(gVariable);
    if (strLength(v) > 12 || gVariable[0] != 20) fail("the multi-line value passed its field");
    for (size_t i = 22; i < sizeof gVariable; ++i)
        if (gVariable[i] != kGuard) fail("the multi-line value passed its variable");
    for (int k = 0; k < kElements; ++k) {
        const unsigned char* e = arrayFirst() + 2 * kElementWords * k;
        if (e[0] != kElementCapacity || e[1] > kElementCapacity) fail("an element passed its length");
    }
    const unsigned char* end = arrayFirst() + 2 * kElementWords * (kElements - 1) + 2 + kElementCapacity;
    for (const unsigned char* at = end; at < reinterpret_cast<unsigned char*>(gData) + sizeof gData; ++at)
        if (*at != kGuard) fail("the array input passed its last element");
}

bool findItem(int id, GuiFormatItem* item) {
    if (id != 42) return false;
    item->tag = 3;
    item->clickLogic = 7;
    item->changeLogic = 8;
    item->arrayRef = kLgcRef | kArrayWord;
    item->arraySubscript = kLgcRef;
    return true;
}

// Types the connection's bytes into the multi-line field, then the array.
void typeInput() {
    for (int field : {1, 2}) {
        fnl& f = *currentFnl();
        f.curfld = int16_t(field);
        f.fldspec = fieldSpec(field);
        uint8_t buffer[2 + 16 + 8];
        memset(buffer, kGuard, sizeof buffer);
        strInitShort(buffer, 16);
        int length = 0;
        guifield::guiFldInput(16, buffer + 2, &length);
        for (size_t i = 2 + 16; i < sizeof buffer; ++i)
            if (buffer[i] != kGuard) fail("typed input passed its buffer");
        if (buffer[1] > 16) fail("the copied length passed its buffer");
    }
}

int checkRecord(const uint8_t* bytes, int length) {
    if (length <= 0 || !bytes) fail("an empty record was written");
    volatile uint8_t last = bytes[length - 1];  // the sanitizers see a record past its buffer
    (void)last;
    return 0;
}

void prepare(const uint8_t* head) {
    guiResetState();
    GuiSessionState& s = guiState();
    s.clientType = head[0] % 6;
    s.levelA = head[1] % 12;
    s.levelB = head[2] % 8;
    s.revision = 6 + head[3] % 72;
    s.clientRevision = head[4] % 80;
    guiSetModeOn(true);
    if (guiStateStart() != 0) fail("no hint buffer");
    s.initialised = true;
    s.hintOutput = true;
    guiSetTransferWriter(checkRecord);
    if (head[0] & 0x40) guiStreamSetActive(1);
}

// The C-Library link's read: the reply "K", then its encoded bytes.
void clientStreamRead() {
    const FsClientLink link = guiClientLink();
    char reply[CLIENT_REPLY_SIZE] = {};
    char kind = 0;
    if (link.readReply(reply, &kind) != 6) return;
    size_t count = 0;
    for (int i = 1; i < 6; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return;
        count = count * 10 + size_t(reply[i] - '0');
    }
    std::string raw(count, '\0'), out(count + 16, '\0');
    size_t produced = 0;
    if (link.readEncoded(reply[0] - '0', raw.data(), count, out.data(), out.size(), &produced) == 0 &&
        produced > out.size())
        fail("the decoded data passed its buffer");
}

void readFromConnection(const uint8_t* data, size_t size, bool stream, bool command, bool typed) {
    const int port = listenerPort();
    const int clientRow = sockOpen("127.0.0.1", port, 0);
    const int sessionRow = clientRow < 0 ? -1 : sockOpen(nullptr, port, 1);
    if (clientRow < 0 || sessionRow < 0) fail("no loopback connection");
    const int client = GetSockControl(clientRow)->socket;
    // The client refuses TERMINAL-TYPE at once, so the negotiation ends without waiting.
    std::string bytes("\xff\xfc\x18", 3);
    bytes.append(reinterpret_cast<const char*>(data), size);
    if (send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        fail("the client's bytes did not all go out");
    shutdown(client, SHUT_WR);
    ThreadContext& tc = threadContext();
    tc.clientSocket = sessionRow;
    std::string sink;
    guiCaptureWrites(&sink);  // what the session answers is not read by anyone
    if (initializeSocket(sessionRow)) {
        tc.pGS->terminal.socketSession = true;
        try {
            int code = 0;
            if (stream) clientStreamRead();
            else if (command) guiClientCmdWait(&code);
            else if (typed) typeInput();
            else guiHintReply('O', 0x408);
        } catch (...) {
        }
        if (guiState().largeModel.size() > (16u << 20)) fail("the model buffer passed its cap");
        CloseClient();
    } else if (tc.clientContext) {
        // A failed negotiation leaves the context holding the socket, as the session thread's
        // start-up finds it: closing the client frees both.
        CloseClient();
    } else {
        sockClose(sessionRow);
    }
    tc.clientSocket = -1;
    if (tc.pGS) tc.pGS->terminal.socketSession = false;
    guiCaptureWrites(nullptr);
    pushbackClear();
    sockClose(clientRow);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    guiFieldEventsInstall();
    guiFieldLinks().runLogic = [](int) {};
    guiFieldLinks().value = [](uint16_t* header) {
        *header = 0;
        return static_cast<unsigned char*>(gVariable);
    };
    const std::string head("\x03\x09\x05\x47\x4d", 5);
    const std::string p = "\x1b{!";
    const char* const codes[] = {
        "A00000000010000000002770040003", "C001", "E00042005error", "F005hello", "G001001" "1",
        "I1002UN003bobMN004host", "K100005abcde", "L00004abcd", "M010020" "1", "O00001065003abc00205106600002hi",
        "P0000106600002hi", "R1", "S", "T0000004200003abc", "U209", "X003top00005cmd01",
        "Y00005model", "Z", "a00003abc", "b", "c", "d100003abc", "e", "f0001" "1", "g0001" "1",
        "h0000000001000000000200000000030000000001", "i03040901", "j0000100001", "l003004", "q00004abcd00001",
    };
    int n = 0;
    for (const char* code : codes) kalvo::fuzz::writeSeed("code" + std::to_string(n++), head + p + code);
    kalvo::fuzz::writeSeed("cut", head + p + "A0000");
    kalvo::fuzz::writeSeed("mismatch", head + "\x1b{A");
    kalvo::fuzz::writeSeed("stream", std::string("\x83\x09\x05\x47\x4d", 5) + p + "K200004QUI.");
    const std::string transfer("\x43\x09\x05\x47\x4d", 5);
    kalvo::fuzz::writeSeed("transfer", transfer + p + "K200004QUI." + p + "K200000");
    kalvo::fuzz::writeSeed("transfer-large", transfer + p + "c" + p + "d200002QU" + p + "d200002I." + p + "e");
    kalvo::fuzz::writeSeed("command", std::string("\x23\x09\x05\x47\x4d", 5) + p + "F0013");
    kalvo::fuzz::writeSeed("command-old", std::string("\x23\x09\x05\x00\x4d", 5) + "x");
    kalvo::fuzz::writeSeed("stream-raw", std::string("\x83\x09\x05\x47\x4d", 5) + p + "K000002AB");
    const char* const events[] = {
        "n0010000000001300002AB00001C", "o0020000000001002065003xyz", "o001000000000000106600002hi",
        "j0000100042", "k00001000420000300006abcdef00001x00002yz", "U61700042",
    };
    for (const char* event : events) kalvo::fuzz::writeSeed("event" + std::to_string(n++), head + p + event);
    const std::string typing("\x17\x09\x05\x47\x4d", 5);
    kalvo::fuzz::writeSeed("typed", typing + "abcdefghijklmnopq\rab  cd\r");
    kalvo::fuzz::writeSeed("typed-key", typing + "abc\x06" "abcdabcdabcdabcd\x06");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > kMaxInput) return 0;
    listenerPort();
    prepare(data);
    kalvo::test::GuiScreen screen(3);
    screen.field(1).objType = 'e';
    screen.field(1).height = 3;
    screen.field(1).value1 = 12;
    screen.field(2).pos[0] = kLgcRef | kArrayWord;
    screen.field(2).pos[1] = kLgcRef;
    screen.field(3).objType = 'c';
    fillScreenValues();
    fnl& level = *currentFnl();
    char* keptData = level.datap;
    level.datap = gData;
    guiEventStandins() = GuiEventStandins{};
    guiEventStandins().gotoAnswer = -2;
    guiEventStandins().findItem = findItem;
    const uint8_t* body = data + 5;
    const int length = int(size - 5);
    std::string copy(reinterpret_cast<const char*>(body), size_t(length));
    copy.resize(size_t(length) + 512);
    std::string sink;
    guiCaptureWrites(&sink);
    int result = 0;
    try {
        result = guiRhint(reinterpret_cast<uint8_t*>(copy.data()), length, -1, 0);
    } catch (...) {
        result = -1;
    }
    guiCaptureWrites(nullptr);
    if (result < -4 || result > length) fail("a buffer-only read answered outside its bytes");
    if (data[0] & 0x40) guiStreamSetActive(1);  // the buffer-only read may have ended it
    readFromConnection(body, size_t(length), (data[0] & 0x80) != 0, (data[0] & 0x20) != 0,
                       (data[0] & 0x10) != 0);
    checkScreenValues();
    level.datap = keptData;
    guiStateEnd();
    return 0;
}
