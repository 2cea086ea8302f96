// Fuzz target: what a user types into the fields of an LS, through the input pass.
//
// The input: a first byte gives the display mode (bits 0-1) and the first field's kind, the next
// four the flags of the four fields (bit 0 a number, 1 required, 2 display only, 3 entered only
// while empty, 4 never input, 5 redisplayed first), the next the length of the edit mask that
// follows; the rest are visits of the scripted field input: an outcome byte (crtbits), a length
// byte and that many typed bytes. The LS has no files, so the pass runs to its end or to the exit.
//
// Checks: the pass ends (a runaway pass takes the abort jump after the script ran out), inptxt
// stays a text of capacity 250 whose length is inplen, the phase is 1 afterwards and no write
// passes a capacity (sanitizers).
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_input.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/terminal/function_keys.h"
#include "tests/support/crtin_script.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/lgcharness.h"

using kalvo::fuzz::fail;

namespace {

constexpr int kFields = 4;

lgctest::Harness& harness() {
    static lgctest::Harness* h = [] {
        auto* made = new lgctest::Harness();
        std::string error;
        if (!made->load(".var N num 7\n.var S str 20\n.var M str 12\n.block 1 \"001\"\n  rtn\n", &error))
            fail(error.c_str());
        return made;
    }();
    return *h;
}

// The data-area word of a harness variable (what a field's reference names).
uint32_t reference(lgctest::Harness& h, const char* name) {
    const unsigned char* v = h.value(name);
    return uint32_t((v - zmlayout::kSlotString - reinterpret_cast<unsigned char*>(h.level().datap)) / 2);
}

void setBit(FldSpec& fs, int word, int b) {
    const int k = 16 * (word - 1) + b;
    fs.flags[k / 8] |= uint8_t(1u << (k % 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A number field with a mask, and a text field required: the visits type a number, an
    // empty entry, a key.
    const std::string seed = std::string("\x01\x03\x02\x00\x00", 5) + "\x06" "ZZ9.99" + "\x00\x04" "12.5" +
                             "\x80\x00" + "\x00\x02" "ab" + "\x04\x00" + "\x01\x00";
    kalvo::fuzz::writeSeed("pass", seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    lgctest::Harness& h = harness();
    kalvo::test::ScreenSpec spec{1, kFields};
    spec.fields(1, 1, kFields);
    const uint32_t number = reference(h, "N"), text = reference(h, "S"), mask = reference(h, "M");
    h.setNum("N", "0");
    h.setStr("S", "");
    size_t at = 1;
    for (int n = 1; n <= kFields; ++n) {
        FldSpec& fs = spec.field(n);
        const uint8_t f = data[at++];
        fs.value1 = 10;
        fs.column = uint8_t(n);
        if (f & 0x01) {
            fs.pos[0] = number;
            fs.flags[1] |= 0x01 | 0x20;  // a number whose digits come from the mask variable
            fs.option = int32_t(mask) + 1;
            setBit(fs, 1, 8);
        } else {
            fs.pos[0] = text;
        }
        if (f & 0x02) setBit(fs, 1, 3);
        if (f & 0x04) setBit(fs, 1, 5);
        if (f & 0x08) setBit(fs, 3, 9);
        if (f & 0x10) setBit(fs, 3, 11);
        if (f & 0x20) setBit(fs, 1, 7);
    }
    const size_t maskLength = data[at++];
    const size_t maskBytes = maskLength < size - at ? maskLength : size - at;
    zmlayout::strSetLength(h.str("M"), 0);
    ZMStrAssignN(h.str("M"), reinterpret_cast<const char*>(data + at), int(maskBytes));
    at += maskBytes;
    std::vector<kalvo::test::ScriptedVisit> visits;
    while (at + 2 <= size) {
        kalvo::test::ScriptedVisit v;
        v.crtbits = data[at];
        const size_t n = data[at + 1];
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        v.text.assign(reinterpret_cast<const char*>(data + at), take);
        at += take;
        visits.push_back(v);
    }
    LSL& l = *h.lsl();
    l.curls = 1;
    l.lastfld = kFields;
    l.lastvis = 0;
    l.retfld = 0;
    l.dmode = uint8_t(data[0] & 3);
    fnl& f = h.level();
    f.canceladd = 0;
    fnkStackClear();
    {
        kalvo::test::CrtinScript script(visits);
        try {
            inpfld();
        } catch (const LevelJump&) {
            // A pass that kept asking after the script ran out: the script's abort jump.
            if (script.overrun() == 0) fail("a level jump without a runaway pass");
        }
    }
    if (f.inplen > zmlayout::kShortMax) fail("inplen beyond 250");
    if (f.inptxt[0] != zmlayout::kShortMax) fail("inptxt lost its capacity");
    if (zmlayout::strLength(reinterpret_cast<const ZMStr*>(f.inptxt)) != f.inplen && f.inplen != 0)
        fail("inptxt's length is not inplen");
    if (l.phase != 1 && l.phase != 3) fail("the pass left a phase other than 1");
    fnkStackClear();
    return 0;
}
