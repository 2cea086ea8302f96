// What field display calls of layers that are not here yet, behind the names their owners will
// carry. The output primitives are small working forms over the current text window (the screen
// windows layer replaces them); the others record one line each in the function call's record
// (fnSeamCalls, fncall_seams.h) and answer what a test set in fieldSeamControl().
#pragma once

#include <stdint.h>

struct ZMStr;

// ---- output primitives (the screen windows layer) -------------------------------------------
// The cursor of the current window to a position word (column low byte, row high byte).
void crtSetPos(int position);
// Writes the text at the cursor of the current window in the current attribute.
void crtPutStr(const ZMStr* text);
// `count` copies of `character` at the cursor.
void crtPutChars(uint8_t character, int count);
// The current window's attribute for the following output.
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

// ---- field input, choice fields, text boxes, selection lists ---------------------------------
void choiceShow();            // "choiceShow"
void textSelectVar();         // "textSelectVar"
void textLoad();              // "textLoad"
void inpResetFields(int from, int to);  // "inpResetFields a b"
void selLSInit();             // "selLSInit"
void selListShow();           // "selListShow"
