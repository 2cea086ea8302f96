// Stand-ins of the layers the terminal layer calls.
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/upcalls.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <thread>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Records console calls as text, hands out prepared input, and sends buffers over sockets. One
// lock guards the call list, the input bytes and the scripted answers, so a test may fill or read
// them while session threads use them. Input and answers are consumed from the front, each once,
// and clearing the calls drops both as well.
std::mutex gConsoleLock;
std::vector<std::string> gConsoleCalls;
std::string gConsoleInput;
std::vector<std::pair<int, std::string>> gRhintScript;

// The calls are kept for the tests to read; a server running for days keeps only the latest.
constexpr size_t kKeptCalls = 4096;

// Takes the lock itself, so a caller must not hold it: the mutex is not recursive. At 4,096 lines
// the older 2,048 go in one step, which keeps the costly erase rare.
void record(std::vector<std::string>* list, const std::string& line) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    if (list->size() >= kKeptCalls) list->erase(list->begin(), list->begin() + kKeptCalls / 2);
    list->push_back(line);
}

// A format with one number simply ignores the second argument, so callers pass 0 for it.
std::string format(const char* fmt, int a, int b) {
    char text[64];
    snprintf(text, sizeof text, fmt, a, b);
    return text;
}


}  // namespace

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// recording.
std::vector<std::string> consoleCalls() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    return gConsoleCalls;
}

// Prepared input and answers go too, so a test has to clear first and script afterwards.
void clearConsoleCalls() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    gConsoleCalls.clear();
    gConsoleInput.clear();
    gRhintScript.clear();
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
    // The length is recorded even for a null text, but a negative one must not reach fwrite, where
    // it would turn into a huge size.
    if (text && length > 0) {
        fwrite(text, 1, size_t(length), stdout);
        fflush(stdout);
    }
}

int CrtGetCh() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    if (gConsoleInput.empty()) return -1;
    // Going through unsigned char keeps byte 0xFF as 255, distinct from the -1 that means no
    // input.
    const int byte = static_cast<unsigned char>(gConsoleInput.front());
    gConsoleInput.erase(0, 1);
    return byte;
}

int keyReverseHint(uint8_t* buffer, int count, int inputMode, int keyFlag) {
    {
        std::lock_guard<std::mutex> guard(gConsoleLock);
        if (!gRhintScript.empty()) {
            // Copied before the erase, which would leave a reference to the front element
            // dangling.
            const std::pair<int, std::string> next = gRhintScript.front();
            gRhintScript.erase(gRhintScript.begin());
            if (buffer) memcpy(buffer, next.second.data(), next.second.size() < 512 ? next.second.size() : 512);
            return next.first;
        }
    }
    // Called after the block has released the lock, so the GUI side may make recorded calls
    // itself.
    return guiRhint(buffer, count, inputMode, keyFlag);
}

void scriptGuiRhint(int result, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    gRhintScript.emplace_back(result, bytes);
}

bool UTBSend(int socket, const void* bytes, int length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    int sent = 0;
    // A pass that sends part of the buffer counts as a try too. With 10 ms per wait, a stuck
    // socket is given up after about a second. A length of 0 succeeds without a send.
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


void backgroundJump(int code) { throw BackgroundJump{code}; }
