/*
 * Backs the base-layer tests with fake neighbour services and with builders for strings and
 * numbers. The fakes are plain functions without a context argument, so they share one Recorded
 * object: they append what they receive to it and take their answers from it. SetUp resets that
 * object before it installs the table, so a test sets its answers afterwards and reads the results
 * before the next SetUp. Str and Num own raw byte storage laid out by zmlayout, which parse, show
 * and invariantFault use to reach the real conversions and check their results.
 */
#include "kernel/base/base_test_util.h"

#include <stdlib.h>

namespace basetest {

namespace {

void recSysError(int number, const char* const* args, int count) {
    // Copies the texts, so a test can still read them after the caller's argument array is gone.
    std::vector<std::string> a;
    for (int i = 0; i < count; ++i) a.emplace_back(args[i]);
    recorded().errors.emplace_back(number, a);
}
bool recPending() { return recorded().messagePending; }
void recOffset(void* p) { recorded().offsets.push_back(p); }
void recSetfcb() { ++recorded().setfcbCalls; }
void recRelease(int32_t h) { recorded().released.push_back(h); }
bool recGui() { return recorded().guiMode; }
void recHint(int hint, const char* text, int n) { recorded().hints.emplace_back(hint, std::string(text, n)); }
int recSession() { return recorded().session; }
void recPutLong(int32_t v) {
    // Shifts an unsigned copy from the top byte down: 0x01020304 is stored as 01 02 03 04, the
    // order recGetLong reassembles.
    const uint32_t u = static_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) recorded().stream.push_back(static_cast<char>(u >> s));
}
void recPutBlock(const void* p, int n) { recorded().stream.append(static_cast<const char*>(p), n); }
int recGetBytes(void* p, int n) {
    Recorded& r = recorded();
    // The inner min keeps the unsigned subtraction from wrapping if readAt lies past the end; a
    // read near the end gives fewer than n bytes.
    const size_t k = std::min<size_t>(n, r.stream.size() - std::min(r.readAt, r.stream.size()));
    memcpy(p, r.stream.data() + r.readAt, k);
    r.readAt += k;
    return static_cast<int>(k);
}
int32_t recGetLong() {
    unsigned char b[4];
    // A short read also gives -1, just like a stored -1, and still consumes the bytes that were
    // left.
    if (recGetBytes(b, 4) != 4) return -1;
    return static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}
bool allocationFails() {
    Recorded& r = recorded();
    // Counts down to a single failure: with 2, the first request succeeds, the second fails, and
    // later ones succeed because the counter stays at 0.
    return r.failAllocation > 0 && --r.failAllocation == 0;
}
void* recAlloc(size_t n) {
    recorded().allocations.push_back(n);
    return allocationFails() ? nullptr : malloc(n);
}
void* recRealloc(void* p, size_t n) {
    // The size is listed even when the request then fails. On failure realloc is not called, so
    // the old block stays valid and still belongs to the caller.
    recorded().allocations.push_back(n);
    return allocationFails() ? nullptr : realloc(p, n);
}
void recFree(void* p) { free(p); }

}  // namespace

Recorded& recorded() {
    static Recorded r;
    return r;
}

void BaseTest::SetUp() {
    recorded() = Recorded{};
    BaseNeighbours t;
    t.sysError = recSysError;
    t.messagePending = recPending;
    t.alcvoff = recOffset;
    t.setfcb = recSetfcb;
    t.ssoReleaseInstance = recRelease;
    t.guiModeOn = recGui;
    t.guiHints = recHint;
    t.sessionNumber = recSession;
    t.gfsPutLong = recPutLong;
    t.gfsPutBlock = recPutBlock;
    t.gfsGetLong = recGetLong;
    t.gfsGetBytes = recGetBytes;
    t.alloc = recAlloc;
    t.realloc = recRealloc;
    t.free = recFree;
    setBaseNeighbours(t);
    // These settings live outside Recorded, so they are cleared separately; otherwise one test's
    // flag or mode would carry into the next.
    setErrorFlag(false);
    setDecimalCommaMode(false);
    setSqlConversionMark(false);
}

void BaseTest::TearDown() { setBaseNeighbours(BaseNeighbours{}); }

Str::Str(int cap, const std::string& text) : bytes_(2 + cap + 1, 0) {
    zmlayout::strInitShort(bytes_.data(), cap);
    ZMStrAssignN(get(), text.data(), static_cast<int>(text.size()));
}

std::string Str::text() const {
    const ZMStr* s = reinterpret_cast<const ZMStr*>(bytes_.data());
    // Uses the stored length, not a terminator, so zero bytes inside the text are kept.
    return std::string(zmlayout::strText(s), zmlayout::strLength(s));
}

Num::Num(int cap) : bytes_(zmlayout::numSize(cap), 0) { zmlayout::numInit(bytes_.data(), cap); }

std::string Num::canonical() const {
    using namespace zmlayout;
    const ZMNum* n = get();
    // A zero count gives "Z" whatever the sign and exponent hold; invariantFault is what checks
    // those.
    if (numCount(n) == 0) return "Z";
    std::string s = numNegative(n) ? "-" : "";
    for (int i = 0; i < numCount(n); ++i) s += static_cast<char>('0' + numDigit(n, i));
    return s + "E" + std::to_string(numExponent(n));
}

Num parse(const std::string& text, int cap) {
    Num n(cap);
    Str s(250, text);
    // Cleared before stoN and left alone after it, so the caller can read the flag as the result
    // of this conversion.
    setErrorFlag(false);
    stoN(s.get(), n.get());
    return n;
}

std::string show(const ZMNum* n) {
    Str s(250);
    Ntos(n, s.get());
    return s.text();
}

std::string invariantFault(const ZMNum* n) {
    using namespace zmlayout;
    const int cap = numCapacity(n), count = numCount(n);
    // Must come first: the digit reads below index by count and would leave the number's storage
    // if it exceeded the capacity.
    if (count > cap) return "count above capacity";
    if (count == 0) {
        if (numNegative(n) || numExponent(n) != -128) return "zero is not canonical";
    } else {
        if (numDigit(n, 0) == 0) return "leading zero digit";
        if (numDigit(n, count - 1) == 0) return "trailing zero digit";
        if (numExponent(n) == -128) return "non-zero value with the zero exponent";
    }
    // Runs over both nibbles of each digit byte, so leftovers of an earlier, longer value are
    // found even when the visible digits are right.
    for (int i = count; i < 2 * numDigitBytes(cap); ++i)
        if (numDigit(n, i) != 0) return "digit nibble beyond the count";
    return "";
}

}  // namespace basetest
