// String tables on the shared string store, their flat form and the function's literal table.
#include "kernel/srck/loader/gen_strtab.h"

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/store.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Collects texts in a growing store and turns them into one flat block, a row of 4-byte offsets
// followed by entries with a 2-byte length prefix. strTabAdd hands out handles counted from 1;
// strTabWrite puts the block on the stream with big-endian offsets, and strTabDetach returns it in
// host order. strTabRead checks and converts a block from the stream, and strTabGet finds texts in
// it by handle. The table being built belongs to the thread, while a function's finished table
// hangs on its level at ownheap1.
constexpr int kTrace = TR_AREA_GEN * 16 + 2;

thread_local StrStore* current = nullptr;
// The session whose release frees the tables of its level 0 (called levels free theirs when they
// end).
thread_local const GlobalStructure* releaseRegistered = nullptr;

void freeLevelZeroTables() {
    if (GlobalStructure* gs = threadContext().pGS) {
        baseFree(gs->fnl.ownheap1);
        baseFree(gs->fnl.ownheap2);
        gs->fnl.ownheap1 = gs->fnl.ownheap2 = nullptr;
    }
    // Reset so that a later session registers again, even one whose GlobalStructure has the same
    // address.
    releaseRegistered = nullptr;
}

// The prefix has its high byte first in both forms of the block, so 0x01 0x2C is 300 and just the
// offsets need converting.
int entryLength(const unsigned char* entry) { return entry[0] << 8 | entry[1]; }

// Entries are stored with their length prefix, so a stored text may hold any byte.
int compareEntries(const char* stored, const char* text, int n) {
    const auto* a = reinterpret_cast<const unsigned char*>(stored);
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    // n counts the two prefix bytes, the stored length does not. Text decides before length, so
    // "AB" sorts before "ABC" and "B" after both.
    const int la = entryLength(a), lb = n - 2;
    const int c = memcmp(a + 2, b + 2, size_t(la < lb ? la : lb));
    if (c != 0) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

void copyEntry(char* dst, const char* src, int n) { memcpy(dst, src, size_t(n)); }

const unsigned char* storedEntry(const StrStore* s, int32_t handle) {
    return reinterpret_cast<const unsigned char*>(s->data + s->items[handle - 1].offset);
}

uint32_t offsetAt(const unsigned char* flat, int32_t i) {
    uint32_t v;
    memcpy(&v, flat + 4 * size_t(i), 4);
    return v;
}

// The flat block of the current table; `bigEndian` for the stream form.
unsigned char* flatten(const StrStore* s, int32_t* size, bool bigEndian) {
    *size = 0;
    if (!s || s->itemCount == 0) return nullptr;
    // The texts "AB" and "C" get the offsets 8 and 12 and take 8 + 4 + 3 = 15 bytes. The sum is
    // kept in 64 bits so that the limit test sees the real total.
    int64_t total = 4 * int64_t(s->itemCount);
    for (int32_t i = 1; i <= s->itemCount; ++i) total += 2 + entryLength(storedEntry(s, i));
    if (total > INT32_MAX) return nullptr;
    auto* flat = static_cast<unsigned char*>(baseAlloc(size_t(total)));
    if (!flat) return nullptr;
    uint32_t at = 4 * uint32_t(s->itemCount);
    for (int32_t i = 1; i <= s->itemCount; ++i) {
        const unsigned char* entry = storedEntry(s, i);
        const uint32_t n = 2 + uint32_t(entryLength(entry));
        const uint32_t word = bigEndian ? htonl(at) : at;
        memcpy(flat + 4 * size_t(i - 1), &word, 4);
        memcpy(flat + at, entry, n);
        at += n;
    }
    *size = int32_t(total);
    return flat;
}

// A block read from the stream: offsets from 4n, ascending, each entry inside the block. Turns
// the offsets to host order.
bool checkFlat(unsigned char* flat, int32_t size) {
    // The first offset is also the length of the offset row, so 12 means 3 entries. The caller
    // must pass at least 4 bytes and drop the block on false, when some offsets may already be
    // converted.
    const uint32_t first = ntohl(offsetAt(flat, 0));
    if (first < 4 || first % 4 != 0 || first > uint32_t(size)) return false;
    uint32_t previous = 0;
    for (int32_t i = 0; i < int32_t(first / 4); ++i) {
        const uint32_t at = ntohl(offsetAt(flat, i));
        // Widened to 64 bits, since an offset near the 32-bit limit would wrap round and pass.
        if ((i > 0 && at <= previous) || int64_t(at) + 2 > size) return false;
        if (int64_t(at) + 2 + entryLength(flat + at) > size) return false;
        memcpy(flat + 4 * size_t(i), &at, 4);
        previous = at;
    }
    return true;
}

}  // namespace

// ---- the current table --------------------------------------------------------------------------
bool strTabCreate() {
    strTabFree();
    current = strStoreNew(500, 100, 4096, 1024, compareEntries, copyEntry);
    return current != nullptr;
}

// Returns 0 instead of a handle when no table is being built, when the text is null, empty or too
// long, or when the store cannot take it; the last case is also reported.
int32_t strTabAdd(const char* text, int length) {
    if (!current || !text || length <= 0 || length > kStrTabMaxText) return 0;
    std::vector<char> entry(size_t(length) + 2);
    entry[0] = char(length >> 8);
    entry[1] = char(length & 0xFF);
    memcpy(entry.data() + 2, text, size_t(length));
    const int handle = strStoreAdd(current, entry.data(), length + 2);
    if (handle == 0) baseSysError(900);
    return handle;
}

// Looks one byte past the limit, so that an overlong text is refused by strTabAdd and not silently
// cut.
int32_t strTabAddSz(const char* text) { return text ? strTabAdd(text, int(strnlen(text, kStrTabMaxText + 1))) : 0; }

int32_t strTabCount() { return current ? current->itemCount : 0; }
bool strTabActive() { return current != nullptr; }

bool strTabEntryText(int32_t handle, std::string* text) {
    text->clear();
    if (!current || handle < 1 || handle > current->itemCount) return false;
    const unsigned char* entry = storedEntry(current, handle);
    text->assign(reinterpret_cast<const char*>(entry + 2), size_t(entryLength(entry)));
    return true;
}

// An empty table goes out as the length 0 alone, which strTabRead takes as no table. One that
// cannot be flattened fails before anything is written.
int strTabWrite() {
    int32_t size = 0;
    unsigned char* flat = flatten(current, &size, true);
    if (!flat && strTabCount() > 0) {
        baseSysError(900);
        return -1;
    }
    int rc = GfsPutLong(size);
    if (rc == 0 && flat) rc = GfsPutBlock(flat, size);
    baseFree(flat);
    return rc == 0 ? 0 : -1;
}

// The caller owns the block, and the table being built stays until strTabFree. Null stands for an
// empty table as well as for a failure.
unsigned char* strTabDetach(int32_t* size) {
    int32_t n = 0;
    unsigned char* flat = flatten(current, &n, false);
    if (size) *size = n;
    return flat;
}

void strTabFree() {
    strStoreFree(current);
    current = nullptr;
}

void strTabClear() {
    // A table left behind by a generation or load that was cut short on this thread is dropped
    // here, so that the new session starts without one and nothing leaks.
    if (current) trace(kTrace, "strTabClear: a string table of %d entries left behind\n", int(current->itemCount));
    strTabFree();
}

// ---- flat tables ----------------------------------------------------------------------------------
unsigned char* strTabRead(int32_t* size) {
    if (size) *size = 0;
    const int32_t n = GfsGetLong();
    if (errorFlag() || n <= 3) return nullptr;
    auto* flat = static_cast<unsigned char*>(baseAlloc(size_t(n)));
    if (!flat) {
        // Passes over the block, so that the stream stands at whatever follows the table.
        GfsSkip(n);
        baseSysError(900);
        return nullptr;
    }
    if (GfsGetBytes(flat, n) != n) {
        baseFree(flat);
        return nullptr;
    }
    if (!checkFlat(flat, n)) {
        trace(kTrace, "strTabRead: string table of %d bytes has bad offsets, not loaded\n", n);
        baseFree(flat);
        return nullptr;
    }
    if (size) *size = n;
    return flat;
}

// Needs host order: a first offset of 8 means 2 entries.
int32_t strTabFlatCount(const unsigned char* flat) { return flat ? int32_t(offsetAt(flat, 0) / 4) : 0; }

const unsigned char* strTabEntry(const unsigned char* flat, int32_t handle) {
    if (handle < 1 || handle > strTabFlatCount(flat)) return nullptr;
    return flat + offsetAt(flat, handle - 1);
}

// The text points into the block and has no terminator, so callers need the length and must not
// use it after the block is freed.
const char* strTabGet(const unsigned char* flat, int32_t handle, int* length) {
    const unsigned char* entry = strTabEntry(flat, handle);
    *length = entry ? entryLength(entry) : 0;
    return entry ? reinterpret_cast<const char*>(entry + 2) : nullptr;
}

// ---- the function's literal table ---------------------------------------------------------------------
const unsigned char* fnLiteralTable() {
    const fnl* level = currentFnl();
    return level ? static_cast<const unsigned char*>(level->ownheap1) : nullptr;
}

// Takes ownership of the block: it is hung on the current level in place of the old one, or freed
// at once when there is no level.
void fnSetOwnBlock(void* fnl::*member, void* block) {
    fnl* level = currentFnl();
    if (!level) {
        baseFree(block);
        return;
    }
    // Setting the same block again must not free it.
    if (level->*member != block) baseFree(level->*member);
    level->*member = block;
    const GlobalStructure* gs = threadContext().pGS;
    if (block && gs && releaseRegistered != gs) {
        sessionOnRelease(freeLevelZeroTables);
        releaseRegistered = gs;
    }
}

void fnSetLiteralTable(unsigned char* flat) { fnSetOwnBlock(&fnl::ownheap1, flat); }

// The old table goes first, so that a failed read leaves the function without one. Bad offsets
// also end in no table, and give 0 unless the error flag is set.
int strTabLoad() {
    fnSetLiteralTable(nullptr);
    unsigned char* flat = strTabRead();
    if (errorFlag()) return -1;
    fnSetLiteralTable(flat);
    return 0;
}

// Opens a table for strTabAdd to fill; strTabLoadFinish has to follow to hand it to the level.
void strTabLoadBegin() {
    fnSetLiteralTable(nullptr);
    strTabCreate();
}

void strTabLoadFinish() {
    // The flat copy must be made before strTabFree drops the store it is built from.
    fnSetLiteralTable(strTabDetach());
    strTabFree();
}
