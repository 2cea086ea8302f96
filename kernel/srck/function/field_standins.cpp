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
    if (TextWindow* w = winCurrent()) winSetCursor(w, (position >> 8) & 0xFF, position & 0xFF);
}
void crtPutStr(const ZMStr* text) {
    TextWindow* w = winCurrent();
    if (!w || !text) return;
    winPutString(w, reinterpret_cast<const uint8_t*>(zmlayout::strText(text)), zmlayout::strLength(text));
}
void crtPutChars(uint8_t character, int count) {
    TextWindow* w = winCurrent();
    if (w && count > 0) winFill(w, character, count, 0);
}
void crtSetAttr(int attribute) {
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
void choiceShow() { record("choiceShow"); }
void textSelectVar() { record("textSelectVar"); }
void textLoad() { record("textLoad"); }
void inpResetFields(int from, int to) { record("inpResetFields " + std::to_string(from) + " " + std::to_string(to)); }
void selLSInit() { record("selLSInit"); }
void selListShow() { record("selListShow"); }
