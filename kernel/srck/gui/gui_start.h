// The GUI start of a session (the handshake with the client), its completion, the GUI end, and
// the reading of the login block.
//
// Handshake: "GUI START\n", GH_STARTUP (rows, columns, revision), then reverse hints until the
// task info "A", the settings "I" and the model "Y"/"b" have arrived and, when GH_GENERIC_PROTOCOL
// was sent (negotiated revision 76 or more), the generic reply "i", in any order. A client below
// revision 70 is refused with a message and GH_CLOSEDOWN. Then, from revision 17 (not 19), the
// login request GH_REQUEST_LOGIN_INFO and one reverse hint: the login block "L".
#pragma once

// Phase 0 the GUI start, phase 1 the completion (GH_FNKEY_DEFINE, GH_ABOUT_INFO).
void guiInit(int phase);
// The GUI end: GH_CLOSEDOWN unless sent, the buffers freed. 1, or 0 without a hint buffer.
int guiTerm();
// The login reply "L" after its code: 0, -1 without memory, -2 input ended, -3 refused block.
int guiReadLoginBlock(int inputMode);

// The client's command line ("CMDLINE") as an argument list: "ZAN", then one element per
// blank-separated word, then null. 1 with *count and *argv set when it held a word, else 0 (the
// places unchanged). The list is the session's (guiFreeClientArgv, guiTerm).
int guiClientCmdLine(int* count, char*** argv);
void guiFreeClientArgv();
