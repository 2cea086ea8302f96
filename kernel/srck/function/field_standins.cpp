// Stand-ins of field display's neighbours (field_standins.h).
#include "kernel/srck/function/field_standins.h"

#include <string>

#include "kernel/base/layout.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/terminal/text_window.h"

namespace {
thread_local FieldSeamControl tControl;
void record(const std::string& line) { fnRecordSeam(line); }
}  // namespace

void crtSetPos(int position) {
    ScreenOutput& o = screenOutput();
    o.cursorRow = (position >> 8) & 0xFF;
    o.cursorColumn = position & 0xFF;
    crtSetPos();
}
void crtSetAttr(int attribute) {
    screenOutput().currentAttr = attribute & 63;
    if (TextWindow* w = winCurrent()) w->currentAttr = uint8_t(attribute & 63);
}

FieldSeamControl& fieldSeamControl() { return tControl; }
int guiFldData(int fld, int mode, int row) {
    record("guiFldData " + std::to_string(fld) + " " + std::to_string(mode) + " " + std::to_string(row));
    return tControl.guiTakesOutput ? 1 : 0;
}
void guiFldVisit(int fld, int attribute, int mode) {
    record("guiFldVisit " + std::to_string(fld) + " " + std::to_string(attribute) + " " + std::to_string(mode));
}
void selLSInit() { record("selLSInit"); }
void selListShow() { record("selListShow"); }
