// The input pass's field helpers.
#include "kernel/srck/function/field_input.h"

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kLoopError = 210;
constexpr int kDisplaySkipped = 340;

// Bit b of flag word w (1 to 3) of a field specification.
constexpr int flagBit(int word, int b) { return 16 * (word - 1) + b; }
// These are offsets into the flag bytes, 400 below the switch bit numbers: kProtected is 16 * (2 -
// 1) + 14 = 30, which has() and put() find in byte 3, bit 6.
constexpr int kDisplayOnly = flagBit(1, 5);
constexpr int kProtected = flagBit(2, 14);
constexpr int kOwnDisplayOnly = flagBit(2, 15);
constexpr int kWhileEmpty = flagBit(3, 9);
constexpr int kWhileEmptyOff = flagBit(3, 10);
constexpr int kNeverInput = flagBit(3, 11);
constexpr int kEmbedsLs = flagBit(1, 0);

bool has(const FldSpec& fs, int k) { return (fs.flags[k / 8] >> (k % 8) & 1) != 0; }
void put(FldSpec& fs, int k, bool on) {
    if (on) fs.flags[k / 8] |= uint8_t(1u << (k % 8));
    else fs.flags[k / 8] &= uint8_t(~(1u << (k % 8)));
}

fnl& level() { return *currentFnl(); }
LSL* lsLevel() { return static_cast<LSL*>(level().lsl); }

// Falls back to field 1 when there is no LS level, no control block or no positive layout[0], so a
// walk never starts below 1.
int firstField() {
    const LSL* l = lsLevel();
    const Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    return cb && cb->layout[0] > 0 ? cb->layout[0] : 1;
}
int lastField() {
    const LSL* l = lsLevel();
    return l ? l->lastfld : 0;
}

// Calls `each` for the fields `from` to `to` (not beyond lastfld), passing over the fields of
// the LSs embedded at a field that lists them; curfld is selected again at the end.
template <typename F>
void forFields(int from, int to, F each) {
    fnl& f = level();
    const int saved = f.curfld;
    // Without an LS level lastField() gives 0, so the walk visits nothing.
    const int last = to < lastField() ? to : lastField();
    for (int n = from; n <= last;) {
        // The field is made current first because skipLsFlds works from curfld and moves it.
        fldSelect(n);
        FldSpec* fs = fieldSpec(n);
        if (fs && has(*fs, kEmbedsLs) && lsHasEmbedded()) {
            skipLsFlds();
            // The jump counts only if curfld really moved forward; otherwise the field is handled
            // like a plain one, so the loop cannot stall on it. After a jump the listing field
            // itself is not passed to `each` either.
            if (f.curfld > n) {
                n = f.curfld;
                continue;
            }
        }
        if (fs) each(*fs);
        ++n;
    }
    fldSelect(saved);
}

}  // namespace

int inpAllPassed() {
    fnl& f = level();
    const LSL* l = lsLevel();
    if (!l) return 1;
    const int saved = f.curfld;
    int result = 1;
    // With retfld at or beyond curfld the range is empty and the result stays 1.
    for (int n = l->retfld + 1; n <= saved; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        const bool whileEmpty = has(*fs, kWhileEmpty) && !has(*fs, kWhileEmptyOff);
        if (!whileEmpty && !has(*fs, kNeverInput)) {
            result = 0;
            break;
        }
    }
    fldSelect(saved);
    return result;
}

void inpLoopCheck() {
    if (!inpAllPassed()) return;
    fnl& f = level();
    LSL* l = lsLevel();
    // Moved on before the trace and the message, so both show the new value: retfld 2 with curfld
    // 3 is reported as 3 and 3.
    ++l->retfld;
    trace(0, "inpfld: ReadFile errno: %d, Current filed %d, return field %d make an infinite loop\n", kLoopError,
          f.curfld, l->retfld);
    fnlSetBit(f, 99, false);
    const std::string current = std::to_string(f.curfld), target = std::to_string(l->retfld);
    ERRSysError(kLoopError, {current.c_str(), target.c_str()});
}

void inpResetFields(int from, int to) {
    forFields(from > 0 ? from : firstField(), to, [](FldSpec& fs) {
        // An unmarked field may be display only by its own specification, so its bits stay as they
        // are.
        if (!has(fs, kProtected)) return;
        put(fs, kProtected, false);
        // The kept bit has to be read back before the next line clears it.
        put(fs, kDisplayOnly, has(fs, kOwnDisplayOnly));
        put(fs, kOwnDisplayOnly, false);
    });
}

void inpProtectRange() {
    fnl& f = level();
    const LSL* l = lsLevel();
    if (!l) return;
    forFields(f.curfld + 1, l->retfld, [](FldSpec& fs) {
        // A field protected already keeps the bit it had before the first protection.
        if (has(fs, kProtected)) return;
        // Saved before the display-only bit is overwritten, or the field's own setting would be
        // lost to inpResetFields.
        put(fs, kOwnDisplayOnly, has(fs, kDisplayOnly));
        put(fs, kDisplayOnly, true);
        put(fs, kProtected, true);
    });
    // Cleared even when the range held no field to protect.
    fnlSetBit(f, kDisplaySkipped, false);
}
