// Variable slots of the running level.
#include "kernel/srck/context/varslots.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

int clampDigits(int digits) { return digits < 1 ? 1 : digits > kNumMaxDigits ? kNumMaxDigits : digits; }
int clampChars(int characters) { return characters < 1 ? 1 : characters > 255 ? 255 : characters; }
int clampCapacity(int capacity) { return capacity < 1 ? 1 : capacity > kShortMax ? kShortMax : capacity; }

// The running level, with a data area.
fnl* level() {
    // Null also when the level has no data area, so the functions that use it lay or record
    // nothing.
    fnl* f = currentFnl();
    return f && f->datap ? f : nullptr;
}

void record(fnl* f, const char* slot) {
    if (!f->voffp) return;
    // Offsets are kept in units of two bytes from the start of the data area, which is why slot
    // sizes are even: byte offset 20 is recorded as 10.
    const int32_t words = int32_t((slot - f->datap) / 2);
    memcpy(f->voffp, &words, sizeof words);
    ++f->voffp;
}

// The slot at varalcp, checked to lie inside the data area with `size` bytes below sp.
char* placeSlot(fnl* f, int size) {
    char* slot = f->varalcp;
    // A slot may end exactly at sp but not beyond it.
    if (!slot || slot < f->datap || slot + size > f->sp) slotOutOfRoom();
    return slot;
}

}  // namespace

// Two header bytes and the number, rounded up to an even size: a numSize of 5 gives 7 and so 8.
int numberSlotSize(int digits) { return (2 + numSize(clampDigits(digits)) + 1) & ~1; }
int wideSlotSize(int characters) { return 2 * clampChars(characters) + 4; }
// Four bytes beside the text, rounded up to even: a capacity of 10 takes 14 bytes and 11 takes 16.
int stringSlotSize(int capacity) { return (4 + clampCapacity(capacity) + 1) & ~1; }
int fieldSlotSize(int length, bool wide, int digits) {
    // Length 0 means a number, whatever wide says.
    if (length == 0) return numberSlotSize(digits);
    return wide ? wideSlotSize(length) : stringSlotSize(length);
}

namespace {

// Lays a zeroed slot of `size` bytes at varalcp, records its offset, lets `init` fill it and
// moves varalcp behind it.
template <class Init>
int layDown(int size, Init init) {
    // Without a level the result is 0 and nothing is written. The room is checked before the
    // offset is recorded, so a slot that does not fit leaves no entry behind.
    fnl* f = level();
    if (!f) return 0;
    char* slot = placeSlot(f, size);
    record(f, slot);
    memset(slot, 0, size_t(size));
    init(slot);
    f->varalcp = slot + size;
    return size;
}

uint16_t header(int kind, int flag) { return static_cast<uint16_t>(kind | (flag ? kSlotFlagged : 0)); }

}  // namespace

int alcnumvar(int digits, int flag) {
    digits = clampDigits(digits);
    return layDown(numberSlotSize(digits), [&](char* slot) {
        putUint16(slot, header(3, flag));
        numInit(slot + 2, digits);
    });
}

int alcwvar(int characters, int flag) {
    characters = clampChars(characters);
    return layDown(wideSlotSize(characters), [&](char* slot) {
        putUint16(slot, header(2, flag));
        // The clamp to 255 lets the length fit this one byte.
        slot[2] = static_cast<char>(characters);
    });
}

int alcstrvar(int capacity, int flag) {
    capacity = clampCapacity(capacity);
    return layDown(stringSlotSize(capacity), [&](char* slot) {
        auto* cursor = reinterpret_cast<unsigned char*>(slot);
        ZMStrLayoutSlot(&cursor, capacity, flag);
    });
}

int alcfieldvar(int length, bool wide, int digits) {
    if (length == 0) return alcnumvar(digits, 0);
    return wide ? alcwvar(length, 0) : alcstrvar(length, 0);
}

// Records a slot that already lies in the data area, without laying one or moving varalcp.
void alcvoff(void* address) {
    fnl* f = level();
    if (!f || !f->voffp) return;
    char* slot = static_cast<char*>(address);
    if (slot < f->datap || slot >= f->sp) slotOutOfRoom();
    record(f, slot);
}

void slotOutOfRoom() {
    fnl* f = currentFnl();
    GlobalStructure* gs = threadContext().pGS;
    if (f && f->datap && gs) {
        // Drops the slots laid behind the level's variables before the error is reported. The
        // length is rounded up to even, so 101 gives 102.
        char* end = f->datap + ((gs->vars.datalen + 1) & ~1);
        f->varalcp = end;
        if (f->nextap >= f->datap) f->nextap = end;
    }
    trace(TR_AREA_STACK * 16 + 1, "variable slot outside the data area: error 903\n");
    ERRSysError(903, "");
    // Unwinds to the abort level if one is armed; otherwise the process ends through sysexit.
    if (jumpArmed(LevelJump::kAbort)) levelJump(LevelJump::kAbort, 1);
    sysexit(1);
}
