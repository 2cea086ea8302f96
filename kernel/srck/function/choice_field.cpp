// The choice field on the character screen (choice_field.h).
#include "kernel/srck/function/choice_field.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_editors.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"

using namespace zmlayout;

namespace {

ChoiceState& cs() { return threadContext().choice; }
fnl& level() { return *currentFnl(); }
const FldSpec* spec() { return static_cast<const FldSpec*>(level().fldspec); }

// A zero handle, or one the literal table does not resolve, gives an empty string, so captions and
// labels can be drawn without a null test.
std::string literalText(int32_t handle) {
    int length = 0;
    const char* t = handle ? strTabGet(fnLiteralTable(), handle, &length) : nullptr;
    return t ? std::string(t, size_t(length)) : std::string();
}

// Selects the field's radio group: false when it has none.
bool selectGroup() {
    ChoiceState& c = cs();
    const FldSpec* fs = spec();
    const ControlBlocks& m = controlBlocks();
    // The count is cleared before the checks, so a failed selection leaves an empty group behind;
    // choiceShow relies on this to stop after choiceDraw.
    c.chcount = 0;
    if (!fs || fs->radioGroup == 0 || !m.groups || fs->radioGroup > m.groupCount) return false;
    // Group numbers start at 1, with 0 for no group, hence the subtraction for the array index.
    const RadioGroup& g = m.groups[fs->radioGroup - 1];
    c.chgroup = fs->radioGroup;
    c.chtab = g.firstButton;
    // The count is cut to the radio blocks in use: with firstButton 5, count 4 and radioUsed 7, 2
    // entries remain. A first button beyond the used blocks gives 0 instead of a negative count.
    c.chcount = std::max(0, std::min<int>(g.count, m.radioUsed - g.firstButton));
    return c.chcount > 0;
}

// Entries are numbered from 1, so entry 1 is the block at chtab itself.
const RadioButtonCB* entry(int k) { return radioBlock(cs().chtab + k - 1); }

std::string entryValue(int k) {
    const RadioButtonCB* b = entry(k);
    return b ? std::to_string(b->value) : std::string();
}

// Just a label of kind 'F' is looked up in the literal table; another kind, or an absent block,
// shows as empty text.
std::string entryText(int k) {
    const RadioButtonCB* b = entry(k);
    std::string t = b && b->label.kind == 'F' ? literalText(b->label.value) : std::string();
    t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
    return t;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The variable's value as text, and its capacity (0 when it holds none).
std::string variableText(int* capacity) {
    uint8_t text[kEditTextBytes];
    const int n = editVariableText(text, kEditTextBytes, capacity);
    return std::string(reinterpret_cast<const char*>(text), size_t(n));
}

// The screen position packs the row into the high byte and the column into the low one: row 3,
// column 10 becomes 778.
void putAt(int col, int row, const std::string& text, int attribute) {
    crtSetPos(row << 8 | (col & 0xFF));
    crtSetAttr(attribute);
    crtPut(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

// Puts the current entry's value into the input buffer; variableText is called here for the
// capacity alone.
void take() {
    fnl& f = level();
    int capacity = 0;
    variableText(&capacity);
    const std::string value = entryValue(cs().current);
    // A capacity of 0 means no limit from the variable, so the value's own length is used, still
    // bounded by the edit buffer. Value "125" with capacity 2 is stored as "12".
    const int n = std::min({int(value.size()), capacity > 0 ? capacity : int(value.size()), kEditTextBytes});
    memcpy(f.inptxt, value.data(), size_t(n));
    f.inplen = uint16_t(n);
}

}  // namespace

void choiceDraw() {
    if (!selectGroup()) return;
    const int position = fldPosition();
    const int col = position & 0xFF, row = position >> 8;
    const RadioGroup& g = controlBlocks().groups[cs().chgroup - 1];
    putAt(col + 1, row, literalText(g.caption), attrStackByte(AS_NORMAL));
    for (int k = 1; k <= cs().chcount; ++k) putAt(col + 2, row + k, entryText(k), attrStackByte(AS_NORMAL));
}

// Compares as text with trailing blanks dropped, so a variable holding "07" does not match the
// value 7. The first of several equal values wins. chcount must already be set by selectGroup.
void choiceFind() {
    ChoiceState& c = cs();
    int capacity = 0;
    const std::string value = trimmed(variableText(&capacity));
    c.current = 1;
    for (int k = 1; k <= c.chcount; ++k)
        if (trimmed(entryValue(k)) == value) {
            c.current = k;
            break;
        }
}

void choicePos() {
    const int position = fldPosition();
    cs().column = position & 0xFF;
    // The title occupies the field's own row, so entry 1 falls one row below it.
    cs().row = (position >> 8) + cs().current;
}

void choiceMark(int col, int row, int on) {
    putAt(col, row, on ? "X" : " ", attrStackByte(on ? AS_INPUT : AS_NORMAL));
}

void choiceShow() {
    choiceDraw();
    if (cs().chcount == 0) return;
    choiceFind();
    for (int k = 1; k <= cs().chcount; ++k) {
        // choicePos reads the current entry, so the loop borrows it as its counter; the second
        // choiceFind below restores the matching entry before its mark is drawn.
        cs().current = k;
        choicePos();
        choiceMark(cs().column, cs().row, 0);
    }
    choiceFind();
    choicePos();
    choiceMark(cs().column, cs().row, 1);
}

int choiceInput() {
    fnl& f = level();
    ChoiceState& c = cs();
    // Both edit bits are saved here and put back after the loop, whichever way the selection ends.
    const bool active0 = editBit(EB_ACTIVE), input0 = editBit(EB_INPUT);
    editSetBit(EB_ACTIVE, true);
    editSetBit(EB_INPUT, true);
    f.exitkey = 0;
    bool cancelled = false;
    // Without a group nothing is read or taken, and the answer is 0 with exitkey 0.
    if (selectGroup()) {
        choiceFind();
        int shown = 0, shownCol = 0, shownRow = 0;
        bool taken = false;
        while (!taken && !cancelled) {
            choicePos();
            // shown is 0 until a marker has been drawn; after that the old marker is blanked only
            // if the current entry has moved.
            if (shown != 0 && shown != c.current) choiceMark(shownCol, shownRow, 0);
            choiceMark(c.column, c.row, 1);
            crtSetPos(c.row << 8 | c.column);
            shown = c.current, shownCol = c.column, shownRow = c.row;
            crtFlush();
            const EditorInput in = editReadInput();
            if (in.kind == 0) {
                f.exitkey = 0;
                taken = true;
                continue;
            }
            // Text input counts only as a single command character. The skip character leaves the
            // loop with taken still false, so inptxt and inplen are not written.
            if (in.kind == 2) {
                if (in.count == 1 && in.bytes[0] == editClearChar()) taken = true;
                else if (in.count == 1 && in.bytes[0] == editSkipChar()) break;
                continue;
            }
            if (in.kind != 1) continue;
            f.exitkey = uint8_t(in.key);
            switch (in.key) {
                case FK_RIGHT:
                // Movement wraps: with 3 entries, DOWN on entry 3 goes to 1 and UP on entry 1 goes
                // to 3.
                case FK_DOWN: c.current = c.current >= c.chcount ? 1 : c.current + 1; break;
                case FK_LEFT:
                case FK_UP: c.current = c.current <= 1 ? c.chcount : c.current - 1; break;
                case FK_TOP: c.current = 1; break;
                case FK_BOTTOM: c.current = c.chcount; break;
                case FK_BACKTAB:
                case FK_FORWTAB:
                    fnkStackPush(in.key, 0);
                    taken = true;
                    break;
                case FK_EOD:
                case FK_CHGM:
                case FK_RET: taken = true; break;
                case FK_CANCEL: cancelled = true; break;
                case FK_REDRAW: doWindowMove(); break;
                default: break;
            }
        }
        if (taken) take();
    }
    editSetBit(EB_ACTIVE, active0);
    editSetBit(EB_INPUT, input0);
    return cancelled ? 1 : 0;
}
