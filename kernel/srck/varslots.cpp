// Variable slots of the running level.
#include "kernel/srck/varslots.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/srck/session_standins.h"
#include "kernel/srck/thread_context.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

int clampDigits(int digits) { return digits < 1 ? 1 : digits > kNumMaxDigits ? kNumMaxDigits : digits; }
int clampChars(int characters) { return characters < 1 ? 1 : characters > 255 ? 255 : characters; }

// The running level, with a data area.
fnl* level() {
    fnl* f = currentFnl();
    return f && f->datap ? f : nullptr;
}

// Stores the slot's distance from datap in two-byte words (24 bytes become 12) and moves voffp on,
// so entries follow the order of the calls. Both slot sizes are even, so halving stays exact from
// one slot to the next.
void record(fnl* f, const char* slot) {
    if (!f->voffp) return;
    const int32_t words = int32_t((slot - f->datap) / 2);
    memcpy(f->voffp, &words, sizeof words);
    ++f->voffp;
}

// The slot at varalcp, checked to lie inside the data area with `size` bytes below sp.
char* placeSlot(fnl* f, int size) {
    // The return below relies on slotOutOfRoom not coming back.
    char* slot = f->varalcp;
    if (!slot || slot < f->datap || slot + size > f->sp) slotOutOfRoom();
    return slot;
}

}  // namespace

// Two bytes of slot head plus the number, rounded up to even: a 13-byte number takes 16.
int numberSlotSize(int digits) { return (2 + numSize(clampDigits(digits)) + 1) & ~1; }
int wideSlotSize(int characters) { return 2 * clampChars(characters) + 4; }

int alcnumvar(int digits, int flag) {
    fnl* f = level();
    if (!f) return 0;
    digits = clampDigits(digits);
    const int size = numberSlotSize(digits);
    char* slot = placeSlot(f, size);
    // Recorded only after placeSlot has accepted the slot, so a slot that does not fit leaves no
    // entry.
    record(f, slot);
    putUint16(slot, static_cast<uint16_t>(3 | (flag ? kSlotFlagged : 0)));
    numInit(slot + 2, digits);
    if (size > 2 + numSize(digits)) slot[size - 1] = 0;
    f->varalcp = slot + size;
    return size;
}

int alcwvar(int characters, int flag) {
    fnl* f = level();
    if (!f) return 0;
    characters = clampChars(characters);
    const int size = wideSlotSize(characters);
    char* slot = placeSlot(f, size);
    record(f, slot);
    putUint16(slot, static_cast<uint16_t>(2 | (flag ? kSlotFlagged : 0)));
    memset(slot + 2, 0, size_t(size - 2));
    // The capacity is a single byte, which is why clampChars stops at 255.
    slot[2] = static_cast<char>(characters);
    f->varalcp = slot + size;
    return size;
}

// Records a slot that already lies in the data area; varalcp stays where it is.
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
        // The pointers are set to the area's even-rounded end (datalen 101 gives 102) before the
        // error is reported.
        char* end = f->datap + ((gs->vars.datalen + 1) & ~1);
        f->varalcp = end;
        if (f->nextap >= f->datap) f->nextap = end;
    }
    trace(TR_AREA_STACK * 16 + 1, "variable slot outside the data area: error 903\n");
    ERRSysError(903, "");
    if (jumpArmed(LevelJump::kAbort)) levelJump(LevelJump::kAbort, 1);
    sysexit(1);
}
