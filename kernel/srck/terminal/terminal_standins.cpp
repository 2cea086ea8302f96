// Stand-ins of the layers the terminal layer calls.
#include "kernel/srck/terminal/terminal_standins.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <thread>

#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/zmbus/zmbus.h"

namespace {

std::mutex gConsoleLock;
std::vector<std::string> gConsoleCalls;
std::string gConsoleInput;
std::vector<std::string> gRhintCalls;

void record(std::vector<std::string>* list, const std::string& line) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    list->push_back(line);
}

std::string format(const char* fmt, int a, int b) {
    char text[64];
    snprintf(text, sizeof text, fmt, a, b);
    return text;
}

struct CodeSetState {
    uint8_t control[32] = {};  // bytes marked as control bytes
};
thread_local CodeSetState tCodeSet;
thread_local uint8_t tCharacter[4];

constexpr uint8_t kHintPrefix[3] = {0x1B, '{', '!'};

}  // namespace

std::vector<std::string> consoleCalls() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    return gConsoleCalls;
}

void clearConsoleCalls() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    gConsoleCalls.clear();
    gConsoleInput.clear();
    gRhintCalls.clear();
}

void consoleInput(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    gConsoleInput += bytes;
}

int CrtInit(int columns, int rows) {
    record(&gConsoleCalls, format("CrtInit %d %d", columns, rows));
    return columns;
}
void CrtClear() { record(&gConsoleCalls, "CrtClear"); }
void CrtBell() { record(&gConsoleCalls, "CrtBell"); }
void CrtCursor(int row, int column) { record(&gConsoleCalls, format("CrtCursor %d %d", row, column)); }
void CrtAttribute(int index) { record(&gConsoleCalls, format("CrtAttribute %d", index, 0)); }

void CrtWriteData(const void* text, int length) {
    record(&gConsoleCalls, format("CrtWriteData %d", length, 0));
    if (text && length > 0) {
        fwrite(text, 1, size_t(length), stdout);
        fflush(stdout);
    }
}

int CrtGetCh() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    if (gConsoleInput.empty()) return -1;
    const int byte = static_cast<unsigned char>(gConsoleInput.front());
    gConsoleInput.erase(0, 1);
    return byte;
}

const uint8_t* termReadChar() {
    const int byte = getNextByte();
    if (byte >= 0) {
        tCharacter[1] = uint8_t(byte);
        tCharacter[0] = uint8_t(csCharClass(uint8_t(byte)));
    } else if (byte == -2) {
        if (GlobalStructure* gs = threadContext().pGS) gs->terminal.inputTimedOut = 1;
        tCharacter[0] = 0;
        intchk();
    } else {
        tCharacter[0] = 255;
    }
    return tCharacter;
}

int csCharClass(uint8_t byte) {
    if (byte < 32 || byte == 127) return 64;
    return (tCodeSet.control[byte >> 3] & (1 << (byte & 7))) ? 64 : 1;
}

int csCharWidth(const uint8_t*, int* width) {
    if (width) *width = 1;
    return 1;
}

void csMarkControl(uint8_t byte) { tCodeSet.control[byte >> 3] |= uint8_t(1 << (byte & 7)); }

int csSessionWidth() { return 1; }

bool csKnownName(const char* name) {
    if (!name) return false;
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    return n == 5 && strncmp(name, "ASCII", 5) == 0;
}

int guiRhint(uint8_t* buffer, int count, int inputMode, int) {
    if (!buffer || count < 4 || inputMode != -1 || memcmp(buffer, kHintPrefix, 3) != 0) return -1;
    const char code = char(buffer[3]);
    const int length = code == 'C' ? 7 : code == 'S' ? 4 : -1;
    char line[32];
    snprintf(line, sizeof line, "guiRhint %c %d", code, length);
    record(&gRhintCalls, line);
    return length > count ? -1 : length;
}

std::vector<std::string> guiRhintCalls() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    return gRhintCalls;
}

bool guiHintOutput() { return false; }
const uint8_t* hintPrefix() { return kHintPrefix; }

int attrStackTop() { return 0; }
bool frameEdgeOption() { return false; }

void clrcrt() {
    if (TextWindow* base = winBase()) winClear(base);
}

void crtFlush() {
    recordNeighbourCall("crtFlush");
    if (isBusMode()) return;
    if (TextWindow* base = winBase()) {
        winRefresh(base);
        screenUpdate();
    }
    intchk();
}

void crtPut(const uint8_t* text, int length) {
    if (TextWindow* w = winCurrent()) {
        winPutString(w, text, length);
    } else {
        sysfwt(1, text, length);
    }
}

char yesAnswer() { return 'Y'; }

bool UTBSend(int socket, const void* bytes, int length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    int sent = 0;
    for (int tries = 0; sent < length && tries < 100; ++tries) {
        const int n = sockSend(socket, p + sent, length - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (sockLastErrNo() != -3) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sent == length;
}

int busSockClose() { return -1; }
int ZMCheckStatus() { return 1; }

bool systermActive() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->terminal.terminationStarted;
}

void backgroundJump(int code) { throw BackgroundJump{code}; }
