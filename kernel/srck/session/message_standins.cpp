// Recording stand-ins of the layers the message output calls.
#include "kernel/srck/context/message_standins.h"

#include <string.h>

#include <mutex>

#include "kernel/base/layout.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/session/session_thread.h"

namespace {

// The handle the detail stand-in gives out: an address of its own that nothing dereferences.
char gDetail;

// Guards gAreaRecords, which generatorAreaRead walks while setGeneratorAreaRecords may replace it
// from another thread.
std::mutex gAreaLock;
std::vector<std::string> gAreaRecords;

// A negative length takes text up to its terminating null; a null text records the call's name
// alone.
void record(const char* call, const char* text = nullptr, int length = -1) {
    std::string line = call;
    if (text) {
        line += ' ';
        line.append(text, length < 0 ? strlen(text) : size_t(length));
    }
    recordNeighbourCall(line);
}

}  // namespace

void zanDbgCheckBreak(int event, void*) {
    if (threadContext().debuggerAttached) recordNeighbourCall("zanDbgCheckBreak " + std::to_string(event));
}

void* ERDCreate() {
    record("ERDCreate");
    return &gDetail;
}

// Takes length bytes of text, so it needs no terminating null; a null text or a length of 0 or
// less records an empty one.
void ERDSet(void*, const char* function, int number, int length, const char* text, int) {
    recordNeighbourCall("ERDSet " + std::string(function ? function : "") + " " +
                        std::to_string(number) + " " +
                        std::string(text ? text : "", text && length > 0 ? size_t(length) : 0));
}
void ERDFlush(void*) { record("ERDFlush"); }
void ERDFree(void*) { record("ERDFree"); }
void ERDMarkRewrite(void*) { record("ERDMarkRewrite"); }

void rollcheckRecorded(int number) {
    recordNeighbourCall("rollcheck " + std::to_string(number));
    rollcheck(number);
}

void Lexicon_TranslateMessage(ZMStr* out, const unsigned char* at, int available) {
    const int length = at && available > 0 ? at[0] : 0;
    // The length byte at[0] counts towards available: with available 5 and at[0] 9, only 4 text
    // bytes are recorded. With available 0 this gives -1, raised to 0 below.
    const int held = available - 1 < length ? available - 1 : length;
    record("Lexicon_TranslateMessage", at ? reinterpret_cast<const char*>(at + 1) : "",
           held > 0 ? held : 0);
    if (out) zmlayout::strSetLength(out, 0);
}

// The first record that starts with the key wins, so list order matters. The result is the number
// of bytes copied, cut to capacity (a 100-byte record into 64 gives 64), or -1 without a match.
int generatorAreaRead(const char* key, int keyLength, unsigned char* out, int capacity) {
    std::lock_guard<std::mutex> guard(gAreaLock);
    for (const std::string& r : gAreaRecords) {
        // The size test comes before memcmp, which would otherwise read past a record shorter than
        // the key; an empty key matches nothing.
        if (keyLength <= 0 || r.size() < size_t(keyLength) || memcmp(r.data(), key, size_t(keyLength)) != 0)
            continue;
        const int n = int(r.size()) < capacity ? int(r.size()) : capacity;
        memcpy(out, r.data(), size_t(n));
        return n;
    }
    return -1;
}

// Replaces the whole list; earlier records are dropped, and an empty vector makes each later read
// return -1.
void setGeneratorAreaRecords(const std::vector<std::string>& records) {
    std::lock_guard<std::mutex> guard(gAreaLock);
    gAreaRecords = records;
}

