// The screen's field layer and the GUI field layer, side by side on one floor, bound to each
// other: the screen code's field calls (function/field_standins.h) reach the GUI field data,
// input and visits (gui/field_data.h) and the selection-list rows (gui/sel_data.h), and those
// reach the field values, display formats and the list state of the screen code
// (gui/field_links.h).
#include "kernel/srck/context/base_links.h"

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/selection_list.h"
#include "kernel/srck/gui/client_stream.h"
#include "kernel/srck/gui/combo_store.h"
#include "kernel/srck/gui/field_data.h"
#include "kernel/srck/gui/field_events.h"
#include "kernel/srck/gui/field_links.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/sel_data.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"

using namespace zmlayout;

namespace {

// The slot type of the variable at a plain reference, read the way the field display reaches
// it; the level's current operand is left as it was.
int variableType(uint32_t ref) {
    fnl* f = currentFnl();
    if (!f || ref == 0 || (ref & kLgcRef)) return 0;
    if (ref > uint32_t(sysVarCount()) && (!f->datap || int64_t(ref) * 2 + 4 > int64_t(f->sp - f->datap))) return 0;
    unsigned char* const operand = f->curopnd;
    const uint16_t type = f->curtype;
    const int kind = varslot(ref) ? f->curtype & kSlotTypeMask & ~kSlotConstant : 0;
    f->curopnd = operand;
    f->curtype = type;
    return kind;
}

std::string textOf(const ZMStr* s) {
    if (!s || !strText(s)) return {};
    return std::string(strText(s), size_t(strLength(s)));
}

// The screen code's input call: the client's multi-line or array value into the variable, its
// first text into the level's input.
int fieldInput(int) {
    fnl* f = currentFnl();
    if (!f) return 0;
    unsigned char text[2 + kShortMax] = {kShortMax, 0};
    int length = 0;
    const int read = guifield::guiFldInput(kShortMax, text + 2, &length);
    if (read != 1) return 0;
    const int n = std::min<int>(length < 0 ? ~length : length, int(sizeof f->inptxt));
    memcpy(f->inptxt, text + 2, size_t(n));
    f->inplen = uint16_t(n);
    return 1;
}

bool selListData(int first, int last) {
    SelLSState& state = selLSState();
    GuiSelList list;
    list.controlField = state.field;
    list.kind = state.kind;
    const fnl* f = currentFnl();
    const LSL* l = f ? static_cast<const LSL*>(f->lsl) : nullptr;
    const LSL* caller = l ? l->lslsv : nullptr;
    list.recordNumber = caller ? int(caller->pagrec) : 0;
    if (first < 0) {
        // the list's end: no rows
        const BaseNeighbours& n = baseNeighbours();
        if (n.guiHintList) {
            const GuiHintArg args[] = {hintNumber(list.controlField), hintNumber(list.recordNumber), hintNumber(0)};
            n.guiHintList(54, args, 3);
        }
        return false;
    }
    if (list.kind == 'c') {
        list.combo = selLSCombo(state.field);
        list.comboEntries = list.combo ? 1 : 0;
    }
    const bool sent = guiSelListData(first, last, list);
    if (list.supplied) selLSFlag(1);
    return sent;
}

int pageOccurrences() {
    const fnl* f = currentFnl();
    const LSL* l = f ? static_cast<const LSL*>(f->lsl) : nullptr;
    if (!l) return 0;
    const PagingGeometry g = pagGeometry(l->curls);
    return g.across * std::max(g.downContracted, g.downExpanded);
}

}  // namespace

void linkGuiFields() {
    FieldGuiLinks& screen = fieldGuiLinks();
    screen.fldData = guifield::guiFldData;
    screen.fldVisit = guifield::guiFldVisit;
    screen.fldInput = fieldInput;
    screen.selListData = selListData;
    screen.comboNew = ecbDataNew;
    screen.comboDelete = ecbDataDelete;
    screen.clientKindA0 = [](int kind) { return guiKLevelA(kind, 0); };
    screen.streamStatus = guiStreamStatus;

    GuiFieldLinks& gui = guiFieldLinks();
    gui.formatted = [](bool) {
        fmtfld(0);
        return textOf(fldDispbuf());
    };
    gui.value = fldValue;
    gui.variable = varaddr;
    gui.variableType = variableType;
    gui.runLogic = logic;
    gui.displayBuffer = [] { return static_cast<const ZMStr*>(fldDispbuf()); };
    gui.comboStore = selLSCombo;
    gui.listSelected = [](int, const char*, int) { selLSFlag(0); };
    gui.pageOccurrences = pageOccurrences;
    gui.error = [](int number, const std::string& text) { baseSysError(number, {text.c_str()}); };
    guiSelDataInstall();
    guiFieldEventsInstall();
}
