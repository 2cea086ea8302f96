// The toolbar and menu model that the GUI client sends back ("Y", or packets "a" ended by "b"):
// it replaces the session's model in the model library (cmdlayout.h).
#pragma once

#include <stddef.h>

// Replaces the calling session's model by the one `text` describes (`length` bytes): the library
// is set up for the session thread first when it is not yet, then cleared and given the text. A
// text the library finds incomplete leaves the cleared model empty. Returns the library's code
// (0, or MT_RC_TEXT_INCOMPLETE).
int tmImport(const char* text, size_t length);
// Ends the session thread's model when tmImport set it up (the GUI end).
void tmImportEnd();
