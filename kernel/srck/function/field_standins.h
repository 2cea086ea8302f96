// What field display calls of layers that are not here yet, behind the names their owners will
// carry, and its position-word and attribute forms of the screen's output primitives; the others
// record one line each in the function call's record
// (fnSeamCalls, fncall_seams.h) and answer what a test set in fieldSeamControl().
#pragma once

#include <stdint.h>

#include "kernel/srck/terminal/screen_output.h"

struct ZMStr;

// ---- output in the field layer's terms, over the screen's output primitives -------------------
// The cursor of the current window to a position word (column low byte, row high byte).
void crtSetPos(int position);
// The attribute of the following output, the current window's at once.
void crtSetAttr(int attribute);

// ---- GUI fields (the field hints layer) --------------------------------------------------------
struct FieldSeamControl {
    bool guiTakesOutput = false;   // guiFldData: the client shows the field itself
    bool objectHidden = false;     // the field's GUI object is hidden
};
FieldSeamControl& fieldSeamControl();
// Non-zero when the client shows the field's data itself (recorded "guiFldData f mode row").
int guiFldData(int fld, int mode, int row);
// Notes a field visit (recorded "guiFldVisit f attr mode").
void guiFldVisit(int fld, int attribute, int mode);

// ---- selection lists ---------------------------------------------------------------------------
void selLSInit();             // "selLSInit"
void selListShow();           // "selListShow"
