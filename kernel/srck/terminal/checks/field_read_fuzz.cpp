// Fuzz target: a terminal client's bytes and stacked keys through the field input of one field
// of the ANSI terminal, and through the paging command position.
//
// Input: byte 0 the switches (bits 0-1 the value kind: text, number with the shorthand, date,
// double-byte text; bit 2 the paging command position; bit 3 the decimal comma; bits 4-6 a key
// stacked before the input: none, RIGHT, DOWN, EOD, CANCEL, ADDM, NEXT, TOP); byte 1 the field's
// integer digits (0 to 9), byte 2 its decimals (0 to 5); everything after waits in the pushback
// buffer as typed bytes. When they run out the read fails, which ends the input.
//
// Checks: the input length stays within the longest input; a number that was not made null fits
// the field's integer digits (else the input reported 23 and was entered again).
#include <stdint.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_io.h"
#include "tests/support/fuzz/fuzz_session.h"

using kalvo::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        kalvo::fuzz::startSession("field_read_fuzz", {});
        return true;
    }();
    (void)ready;
    if (size < 3 || size > 600) return 0;
    static const int kKeys[8] = {0, FK_RIGHT, FK_DOWN, FK_EOD, FK_CANCEL, 20, 14, 17};
    const uint8_t switches = data[0];
    const int kind = switches & 3;
    const bool paging = (switches & 4) != 0;
    fnl& f = *currentFnl();
    fieldInputReset();
    functionKeys().stacks = KeyStacks{};
    FnKeyInput& in = fnkeyInput();
    in = FnKeyInput{};
    in.pagingCommand = paging;
    fieldInput().shorthand = true;
    fnlSetBit(f, SB_DECIMAL_COMMA, (switches & 8) != 0);

    CrtField field;
    field.row = 5, field.column = 20, field.displayLength = 10, field.type = kind == 2 ? 'D' : 'A';
    field.flags[1] = uint8_t(kind == 1 ? 3 : kind == 3 ? 2 : kind == 2 ? 3 : 0);
    field.intDigits = data[1] % 10, field.decimals = data[2] % 6;
    field.dateOrTime = kind == 2;
    FieldReadDefaults& d = fieldReadDefaults();
    d.fields = {field, field};
    d.fields[1].row = 7;
    d.current = 1;
    for (int k = 0; k < 48; ++k) fnlSetBit(f, SB_FIELD_FLAGS + k, (field.flags[k / 8] >> (k % 8) & 1) != 0);
    f.curfld = 1;
    static LSL level;
    level = LSL{};
    level.pagrec = 3, level.spseq = 1, level.spend = 10, level.pagcnt = 37, level.pnrcd = 10;
    void* const savedLevel = f.lsl;
    f.lsl = &level;
    screenOutput().cursorRow = 5, screenOutput().cursorColumn = 20;
    if (const int key = kKeys[(switches >> 4) & 7]) fnkStackPush(key, 0);

    pushbackClear();
    pushCharString(data + 3, int(size - 3));
    try {
        crtin(1);
    } catch (const LevelJump&) {
    }
    f.lsl = savedLevel;
    if (f.inplen > 251) fail("the input length passed the longest input");
    const bool null = fnlBit(f, SB_CRT_BIT7);
    if (kind == 1 && !null && !paging && f.exitkey == 0 && field.intDigits > 0) {
        const ZMNum* n = reinterpret_cast<const ZMNum*>(f.inpnum);
        if (!zmlayout::numIsZero(n) && zmlayout::numExponent(n) > field.intDigits) fail("a number too large for its field");
    }
    setErrorFlag(false);
    fnlSetBit(f, SB_DECIMAL_COMMA, false);
    return 0;
}
