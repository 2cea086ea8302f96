// Fuzz target: a terminal client's bytes through the function-key decoder and the character
// reader, over a key map and switches the input chooses.
//
// Input: byte 0 the switches (bit 0 raw keys, bit 1 a GUI session, bits 2-3 the input buffer's
// capacity 8, 16, 40 or 80); byte 1 the number of map entries (0 to 7), each an id byte, a
// length byte (0 to 9) and that many bytes; then the count (0 to 15) of bytes typed before the
// key, those bytes and the lead byte; in a GUI session one byte that the reverse-hint reader
// answers (its value minus 2) with the next 8 bytes as what it leaves; everything after waits
// in the pushback buffer as the client's further bytes. The decoder runs once, then the reader
// drains what is left.
//
// Checks: the result is 0 to 2; the text never grows past the capacity and its length byte
// agrees with the input length; the bytes behind the buffer stay as they were; the reader's
// counts are 1 to 3, 64, 0 or 255.
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "tests/support/fuzz/fuzz_session.h"

using kalvo::fuzz::fail;

namespace {

constexpr int kCapacities[4] = {8, 16, 40, 80};
constexpr uint8_t kGuard = 0xA5;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        kalvo::fuzz::startSession("fnkey_read_fuzz", {});
        return true;
    }();
    (void)ready;
    if (size < 3 || size > 400) return 0;
    Reader in{data, size};
    const uint8_t switches = in.byte();
    const int capacity = kCapacities[(switches >> 2) & 3];
    GlobalStructure& gs = *threadContext().pGS;
    gs.terminal.guiSession = (switches & 2) != 0;

    for (int id = 1; id <= kFnKeyCount; ++id) termSetSlot(36 + id, nullptr, 0);
    const int entries = in.byte() % 8;
    for (int e = 0; e < entries; ++e) {
        const int id = in.byte();
        const int length = in.byte() % 10;
        uint8_t bytes[10] = {};
        for (int i = 0; i < length; ++i) bytes[i] = in.byte();
        if (id >= 1 && id <= kFnKeyCount) termSetSlot(36 + id, bytes, length);
    }

    static uint8_t buffer[1 + 80 + 16];
    memset(buffer, kGuard, sizeof buffer);
    int typed = in.byte() % 16;
    if (typed >= capacity) typed = capacity - 1;
    for (int i = 0; i < typed; ++i) buffer[1 + i] = in.byte();
    buffer[1 + typed] = in.byte();
    buffer[0] = uint8_t(typed + 1);

    clearConsoleCalls();
    if (gs.terminal.guiSession) {
        const int answer = int(in.byte()) - 2;
        std::string left;
        for (int i = 0; i < 8; ++i) left += char(in.byte());
        scriptGuiRhint(answer, left);
    }
    pushbackClear();
    if (in.more()) pushCharString(data + in.at, int(size - in.at));

    FnKeyInput& key = fnkeyInput();
    key = FnKeyInput{};
    key.buffer = buffer;
    key.capacity = capacity;
    key.length = int16_t(-(typed + 1));
    key.rawKeys = (switches & 1) != 0;
    const int result = fnkey();
    if (result < 0 || result > 2) fail("fnkey answered outside 0 to 2");
    if (key.length < 0 || key.length > capacity) fail("the input length left the buffer");
    if (buffer[0] != key.length) fail("the length byte disagrees with the input length");
    for (size_t i = 1 + size_t(capacity); i < sizeof buffer; ++i)
        if (buffer[i] != kGuard) fail("a write past the buffer");

    for (int n = 0; n < 512; ++n) {
        const uint8_t* c = termReadChar();
        const int count = c[0];
        if (!((count >= 1 && count <= 3) || count == 64 || count == 0 || count == 255)) fail("a bad count");
        if (count == 255 || count == 0) break;
    }
    gs.terminal.guiSession = false;
    return 0;
}
