// The field input of the character screen and what the cycles ask of it: reading a field or a
// prompt, the key handling behind the read, the mode prompt and the mode handler.
//
// Until the terminal's own field input is here, field_read_standins.cpp stands in for each entry:
// it records one line per call ("crtin 1", "procfky 1") in fieldReadCalls() and answers what a
// test set in fieldReadControl(). Tests that drive the field input pass put a scripted input in
// crtin's place with setCrtinScript; that hook stays when the real input replaces the stand-ins.
#pragma once

#include <string>
#include <vector>

struct ZMStr;

// Reads the current field (1) or a plain prompt (0). The outcome is in the fnl members: inptxt,
// inplen, exitkey, crtbits and the field's value areas.
void crtin(int withField);
// Shows a prompt on the message line at `column` and reads the answer (at most `maxLength`
// characters) into inptxt.
void inprompt(const ZMStr& text, int maxLength, int column);
// The input-mode bits for the byte channel's read: `forKey` 1 for reading a key, 0 for field text.
int getInputMode(int forKey);
// Processes the current key (exitkey); `dataInput` 1 when the caller already holds the field's
// input. 0 complete as RET, 1 end with the exit flags, 2 and 4 read the field again, 3 end
// without completing.
int procfky(int dataInput);
// The same for the paging command position.
int pcmdfky();
// A pointer click; `dataInput` as for procfky.
int proc_mouse_click(int dataInput);
// The REDRAW key's window move: 0 ended, cancelled or redrawn; -1 FORWTAB; -2 DELM.
int doWindowMove();
// Applies a requested mode (after a mode key).
void modeRequest();
// Asks for and applies the mode at a screen start (`atStart` 1) or after a cycle.
void modePrompt(int atStart);
// Whether the screen cycle runs once more in a mode: 1 run, 0 leave.
int modeHandler(int starting);

// A scripted field input in crtin's place (tests); nullptr gives the terminal's back. Answers the
// previous one.
using CrtinScript = void (*)(int withField);
CrtinScript setCrtinScript(CrtinScript script);

// ---- stand-in state (until the terminal's field input is here) --------------------------------
struct FieldReadControl {
    int procfkyResult = 2;          // what procfky answers
    int pcmdfkyResult = 2;
    int mouseResult = 0;
    int windowMoveResult = 0;
    int inputMode = 0x004 | 0x040;  // the text-field mode
    int modeHandlerResult = 0;
};
FieldReadControl& fieldReadControl();
std::vector<std::string> fieldReadCalls();
void clearFieldReadCalls();
