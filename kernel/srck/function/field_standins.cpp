// Stand-ins of field display's neighbours (field_standins.h).
#include "kernel/srck/function/field_standins.h"

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/terminal/text_window.h"

namespace {
// Kept per thread, so answers set through fieldSeamControl() are seen only by calls on the same
// thread, while gGuiLinks beside it is shared by all threads.
thread_local FieldSeamControl tControl;
FieldGuiLinks gGuiLinks;
void record(const std::string& line) { fnRecordSeam(line); }
}  // namespace

// The word is split before the move: 0x0512 gives row 5 and column 18. The stored position has to
// be set first because the call without arguments at the end takes no position of its own.
void crtSetPos(int position) {
    ScreenOutput& o = screenOutput();
    o.cursorRow = (position >> 8) & 0xFF;
    o.cursorColumn = position & 0xFF;
    crtSetPos();
}
void crtSetAttr(int attribute) {
    // The mask keeps the low six bits, so 0x47 becomes 7. The window's copy is written only when a
    // current window exists; the screen's own value is set in either case.
    screenOutput().currentAttr = attribute & 63;
    if (TextWindow* w = winCurrent()) w->currentAttr = uint8_t(attribute & 63);
}

FieldSeamControl& fieldSeamControl() { return tControl; }
FieldGuiLinks& fieldGuiLinks() { return gGuiLinks; }
int guiFldData(int fld, int mode, int row) {
    record("guiFldData " + std::to_string(fld) + " " + std::to_string(mode) + " " + std::to_string(row));
    if (gGuiLinks.fldData) return gGuiLinks.fldData(fld, mode, row);
    return tControl.guiTakesOutput ? 1 : 0;
}
int guiFldVisit(int fld, int attribute, int mode) {
    record("guiFldVisit " + std::to_string(fld) + " " + std::to_string(attribute) + " " + std::to_string(mode));
    return gGuiLinks.fldVisit ? gGuiLinks.fldVisit(fld, attribute, mode) : 0;
}
int guiFldInput(int fld) {
    record("guiFldInput " + std::to_string(fld));
    if (gGuiLinks.fldInput) return gGuiLinks.fldInput(fld);
    return tControl.clientInput ? 1 : 0;
}
bool guiClientKindA0(int kind) { return gGuiLinks.clientKindA0 && gGuiLinks.clientKindA0(kind); }
void guiQueryYNC(int message, int buttons, ZMStr* answer) {
    record("guiQueryYNC " + std::to_string(message) + " " + std::to_string(buttons));
    std::string text = "Y";
    // Each question uses up one prepared answer from the front, so their order must match the
    // order of the questions.
    if (!tControl.answers.empty()) {
        text = tControl.answers.front();
        tControl.answers.erase(tControl.answers.begin());
    }
    if (answer) ZMStrAssignN(answer, text.data(), int(text.size()));
}
int prpTestFlag(const PRP_CB*, int flag) {
    const fnl* f = currentFnl();
    record("prpTestFlag " + std::to_string(f ? f->curfld : 0) + " " + std::to_string(flag));
    // Only flag 2 can answer 1. The property block itself is not looked at, so a null block is
    // accepted here.
    return flag == 2 && tControl.propertyFlag2 ? 1 : 0;
}
void prpValueChanged(int fld) { record("prpValueChanged " + std::to_string(fld)); }
void selListShow() { record("selListShow"); }
