// What field display calls of layers that are not here yet, behind the names their owners will
// carry, and its position-word and attribute forms of the screen's output primitives; the others
// record one line each in the function call's record
// (fnSeamCalls, fncall_seams.h) and answer what a test set in fieldSeamControl().
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/srck/terminal/screen_output.h"

struct ZMStr;
struct PRP_CB;
struct EcbData;

// ---- output in the field layer's terms, over the screen's output primitives -------------------
// The cursor of the current window to a position word (column low byte, row high byte).
void crtSetPos(int position);
// The attribute of the following output, the current window's at once.
void crtSetAttr(int attribute);

// ---- GUI fields (the field hints layer) --------------------------------------------------------
struct FieldSeamControl {
    bool guiTakesOutput = false;   // guiFldData: the client shows the field itself
    bool objectHidden = false;     // the field's GUI object is hidden
    bool propertyFlag2 = false;    // prpTestFlag(block, 2): the field's input is the client's
    bool clientInput = false;      // guiFldInput: the client holds the field's data
    std::vector<std::string> answers;  // guiQueryYNC's answers in turn (then "Y")
};
FieldSeamControl& fieldSeamControl();
// The GUI field layer beside this one, bound by the session at start-up
// (session/gui_field_links.cpp). Each call below is recorded first; a bound entry then answers
// it, an unbound one answers as fieldSeamControl() says.
struct FieldGuiLinks {
    int (*fldData)(int fld, int mode, int row) = nullptr;
    int (*fldVisit)(int fld, int attribute, int mode) = nullptr;
    int (*fldInput)(int fld) = nullptr;
    // The current row of the running selection list LS's fields first to last (0, 0: all) to
    // the client; true when sent. With first -1 the list's end (no rows).
    bool (*selListData)(int first, int last) = nullptr;
    // A selection list's enhanced-combo data: a new empty store (null without memory) and its
    // release.
    EcbData* (*comboNew)() = nullptr;
    void (*comboDelete)(EcbData* store) = nullptr;
    // Whether the client is of kind `kind` (3 or 5) at feature level A0 or above.
    bool (*clientKindA0)(int kind) = nullptr;
    // Sends the client the stream-status hint and waits for its status reply: the status, or -1
    // when none is asked or none came.
    int (*streamStatus)() = nullptr;
};
// Process-wide: bind before sessions start.
FieldGuiLinks& fieldGuiLinks();
// Non-zero when the client shows the field's data itself (recorded "guiFldData f mode row").
int guiFldData(int fld, int mode, int row);
// Notes a field visit (recorded "guiFldVisit f attr mode"); mode 1 with field 0 only asks and
// field -1 closes the visit without a hint. Non-zero when a visit is pending: never without the
// client's hints.
int guiFldVisit(int fld, int attribute, int mode);
// Takes the data the client holds for field `fld` into its variable: 1 when it did (recorded
// "guiFldInput f").
int guiFldInput(int fld);
// True when a GUI client of kind `kind` at feature level A0 or above is attached (false while the
// GUI layer is not bound).
bool guiClientKindA0(int kind);
// Asks the client the yes/no question of message `message` with `buttons`; the answer's text goes
// into `answer` (recorded "guiQueryYNC message buttons").
void guiQueryYNC(int message, int buttons, ZMStr* answer);
// Flag `flag` of a field's property block (recorded "prpTestFlag f flag" with the current field).
int prpTestFlag(const PRP_CB* block, int flag);
// A field's value changed from what the client was shown (recorded "prpValueChanged f").
void prpValueChanged(int fld);

// ---- selection lists ---------------------------------------------------------------------------
void selListShow();           // "selListShow"
