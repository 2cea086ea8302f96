// What the input pass and the positioning pass share: the bits they name, the pass's own state
// and the small accessors of the running level they both use.
#pragma once

#include <stdint.h>

#include <string>

struct fnl;
struct LSL;
struct FldSpec;
struct ZMStr;

namespace fieldpass {

inline constexpr int kPassActive = 328;       // the input pass runs
inline constexpr int kStayOnField = 332;      // the input stays on the current field
inline constexpr int kEditorActive = 184;     // a field editor is open
inline constexpr int kNoCancel = 253;         // CANCEL is not allowed
// Bit 10 of the LS's flag word (its GUI object's flagWord): EOD may leave the header part.
inline constexpr uint16_t kEodLeavesHeader = 0x0400;
inline constexpr int kPositioning = 376;      // LS option: delete and lookup modes position first
inline constexpr uint8_t kEntered = 0x04;     // FldSpec::inputState: entered in this pass
inline constexpr int kConfirmMessage = 25;    // the delete confirmation's message
inline constexpr int kConfirmPromptLiteral = 26;  // its prompt on a character terminal
inline constexpr int kEndOfSequence = 241;    // the key that ends a stacked sequence

// The state of the running pass: the last field of the header part (the pass moves it for an
// LS without header fields), the previous value of the field for the change check.
struct PassState {
    int hdrlast = 0;
    bool changeCheck = false;
    std::string saved;
};
PassState& passState();

fnl& level();
LSL* lsl();
bool bit(int n);
void setBit(int n, bool on);
FldSpec* spec();
// Flag word `word` (1 to 3) bit `b` of the current field; putFlag changes the specification too.
bool flag(int word, int b);
void putFlag(int word, int b, bool on);
int crtbits();
// inptxt as a text of capacity 250 (inplen its length).
ZMStr* inputText();
// The field input (crtin, inprompt) leaves inptxt as the typed bytes and inplen their count;
// makes them the text inputText() gives, cut at 250 bytes (a text box's whole value stays in
// textValue). A scripted input (crtinScripted) left that text already.
void takeFieldInput();
void setInput(const char* text, int length);
// The LS's exit logic at logic point 77: false when it refused the exit (stay on the field, the
// key stack emptied).
bool runExitLogic();
// Runs logic block `block` (none for 0) at logic point `point`; the field is selected again.
void runLogic(int block, int point);
int hdrlast();
// Asks message 25 (the GUI's yes/no/cancel question, else a prompt on the message line) until the
// answer is one of the session's two answer characters: true for the affirmative one.
bool confirmDelete();

}  // namespace fieldpass
