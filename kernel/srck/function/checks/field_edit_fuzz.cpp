// Fuzz target: what a terminal user types into the field editors (the in-place editor, the text
// box and the choice field), over a field, a value and switches the input chooses.
//
// Input:
//   | bytes   | meaning                                                                      |
//   |---------|------------------------------------------------------------------------------|
//   | 0       | bits 0-1 the editor (0 and 3 the in-place editor, 1 the text box, 2 choices); |
//   |         | bit 2 insert mode, bit 3 an input pass, bit 4 no changes, bit 5 lines broken |
//   |         | at any character, bit 6 edit-mode re-entry                                   |
//   | 1       | the field's width (1 to 80; the box's columns 1 to 40)                        |
//   | 2       | the box's rows (1 to 8), or the number of choices (1 to 6)                    |
//   | 3-4     | the variable's capacity (1 to 250; a box's up to 2,000)                      |
//   | 5-6     | the value's length, then its bytes                                           |
//   | the rest| the bytes typed; keys 1 to 42 are ESC "k" and the key's id; 16 RETs follow    |
// Checks: inptxt stays within 250 bytes (a box's value within 2,000, and inplen its length),
// the result is 0 or 1, no editor bit stays set, and a stored box value laid out again gives the
// layout the editor ended with.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/choice_field.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/function/text_box.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/fuzz/fuzz_session.h"

using kalvo::fuzz::fail;
using namespace zmlayout;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int word() { return byte() << 8 | byte(); }
};

void mapKeys() {
    for (int id = 1; id <= 42; ++id) {
        const uint8_t bytes[3] = {0x1b, 'k', uint8_t(id)};
        termSetSlot(36 + id, bytes, 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        kalvo::fuzz::startSession("field_edit_fuzz", {});
        if (!winInitScreens()) fail("no screen windows");
        mapKeys();
        return true;
    }();
    (void)ready;
    if (size < 7 || size > 6000) return 0;
    Reader in{data, size};
    const uint8_t switches = in.byte();
    const int editor = switches & 3;
    const bool box = editor == 1, choice = editor == 2;
    const int width = 1 + in.byte() % (box ? 40 : 80);
    const int rows = 1 + in.byte() % (choice ? 6 : 8);
    const int capacity = 1 + in.word() % (box ? kTextValueBytes : kShortMax);
    const int length = std::min(in.word(), int(size - in.at));
    const std::string value(reinterpret_cast<const char*>(data + in.at), size_t(length));
    in.at += size_t(length);

    fnl& f = threadContext().pGS->fnl;
    // The variable: a slot below the stack pointer, short or the long form over a buffer.
    static std::vector<char> text(kTextValueBytes + 1);
    auto* slot = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(f.sp) - 400) & ~uintptr_t(7));
    memset(slot, 0, 300);
    auto* var = reinterpret_cast<ZMStr*>(slot + 2);
    if (capacity <= kShortMax) {
        strInitShort(var, capacity);
    } else {
        unsigned char* v = reinterpret_cast<unsigned char*>(var);
        v[0] = kLongMarker;
        putInt32(v + kLongCapacity, capacity);
        putPointer(v + kLongText, text.data());
    }
    const int stored = std::min(length, capacity);
    memcpy(strText(var), value.data(), size_t(stored));
    strSetLength(var, stored);

    kalvo::test::ScreenSpec spec(1, 1);
    spec.fields(1, 1, 1);
    FldSpec& fs = spec.field(1);
    fs.line = 2;
    fs.value1 = uint16_t(width);
    fs.height = uint8_t(rows);
    fs.byte2 = (switches & 0x20) ? 0x10 : 0;
    fs.pos[0] = uint32_t((slot - reinterpret_cast<unsigned char*>(f.datap)) / 2);
    // Choices: `rows` radio buttons with values from the value's bytes and no texts.
    std::vector<unsigned char> blocks(size_t(rows) * kRadioBlockBytes, 0);
    RadioGroup group{};
    const ControlBlocks kept = controlBlocks();
    if (choice) {
        ControlBlocks& m = controlBlocks();
        m.radio = blocks.data();
        m.radioBytes = int32_t(blocks.size());
        m.radioUsed = rows;
        for (int k = 0; k < rows; ++k) {
            RadioButtonCB* b = radioBlock(k);
            b->value = int16_t(k < length ? int8_t(value[size_t(k)]) * 97 : k);
            b->label.kind = 'N';
        }
        group.count = uint16_t(rows);
        m.groups = &group;
        m.groupCount = 1;
        fs.radioGroup = 1;
        fs.objType = 'r';
    }
    fldSelect(1);
    f.fldcol = uint16_t(fldPosition());
    f.fldwidth = uint16_t(width);
    f.inplen = 0;
    fnlSetBit(f, EB_INSERT, (switches & 0x04) != 0);
    fnlSetBit(f, EB_INPUT_PASS, (switches & 0x08) != 0);
    fnlSetBit(f, EB_NOCHANGE, (switches & 0x10) != 0);
    fnlSetBit(f, EB_REENTRY, (switches & 0x40) != 0);

    pushbackClear();
    fnkStackClear();
    std::string typed(reinterpret_cast<const char*>(data + in.at), size - in.at);
    typed += std::string(16, '\r');
    pushCharString(typed.data(), int(typed.size()));

    int result = 0;
    if (box) result = textEdit();
    else if (choice) result = choiceInput();
    else result = editField();
    if (result != 0 && result != 1) fail("the editor answered outside 0 and 1");
    if (fnlBit(f, EB_ACTIVE)) fail("the editor stayed active");
    if (box) {
        int n = 0;
        const uint8_t* v = textValue(&n);
        if (n < 1 || n > kTextValueBytes || f.inplen != n) fail("the box's value left its room");
        const TextState& t = threadContext().text;
        std::vector<uint8_t> layout(t.srcbuf, t.srcbuf + t.textlen + 1);
        const std::vector<uint8_t> again(v, v + n);
        if (!(n == 1 && t.textlen == 0)) {
            if (textLayout(again.data(), n, 0) != 0) fail("the stored value did not lay out");
            if (memcmp(t.laybuf, layout.data(), layout.size()) != 0) fail("the stored value lays out differently");
        }
    } else if (f.inplen > kEditTextBytes) {
        fail("inptxt passed 250 bytes");
    }
    controlBlocks() = kept;
    fnkStackClear();
    pushbackClear();
    return 0;
}
