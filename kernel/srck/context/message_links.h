// What the session host lends the message output (kernel/base/message_links.h): the message
// file MSGF, the literals, the logic point, bus mode and status, the session end, the file
// layer's pending error and the user table's SQL timer, with the stand-ins of the layers not
// built yet (message_standins.h).
#pragma once

struct GlobalStructure;

// Installs the session host's entries into the message layer's links table. Process-wide:
// installSessionNeighbours calls it once, before the first session's initialisers run.
void linkMessagesToSession();
// The logic's user messages (UMSG) shown on the session's screen; the server binds it at its
// start (left alone, they are recorded).
void linkUserMessagesToScreen();

// Initialiser step 24 of the global structure (the error message output): resets the message
// layer's session state, binds the file-system interface's pending-error clear to the last
// error's, and frees the session's error detail and ends the interface's session state when the
// session's memory goes.
void initMessageOutput(GlobalStructure* gs);
